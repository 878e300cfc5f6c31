# cmake -DSOURCE=... -DTARGET=... -P copy_plain.cmake: the file byte for byte, with ordinary
# permissions (the SDK may be read-only; its copies must stay replaceable).
configure_file("${SOURCE}" "${TARGET}" COPYONLY NO_SOURCE_PERMISSIONS)
