#include "dll_exports.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace quorvex_engine {

bool HasExport(const std::wstring& path, const char* name) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    HANDLE mapping = GetFileSizeEx(file, &size) && size.QuadPart > 0
                         ? CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)
                         : nullptr;
    CloseHandle(file);
    if (!mapping)
        return false;
    const auto* base = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    CloseHandle(mapping);
    if (!base)
        return false;
    const ULONGLONG length = static_cast<ULONGLONG>(size.QuadPart);
    bool found = false;
    // The file offset of an address in the image, or 0 when it lies outside the file.
    auto at = [&](const IMAGE_NT_HEADERS64* nt, DWORD rva, DWORD bytes) -> ULONGLONG {
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
            if (rva >= section->VirtualAddress &&
                rva - section->VirtualAddress < section->SizeOfRawData) {
                ULONGLONG offset =
                    ULONGLONG(section->PointerToRawData) + (rva - section->VirtualAddress);
                return offset + bytes <= length ? offset : 0;
            }
        }
        return 0;
    };
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (length >= sizeof *dos && dos->e_magic == IMAGE_DOS_SIGNATURE && dos->e_lfanew > 0 &&
        ULONGLONG(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) <= length) {
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
        const ULONGLONG sections =
            ULONGLONG(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
            nt->FileHeader.SizeOfOptionalHeader +
            ULONGLONG(nt->FileHeader.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER);
        if (nt->Signature == IMAGE_NT_SIGNATURE &&
            nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC && sections <= length &&
            nt->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_EXPORT) {
            const IMAGE_DATA_DIRECTORY& directory =
                nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
            ULONGLONG exports = directory.VirtualAddress ? at(nt, directory.VirtualAddress,
                                                              sizeof(IMAGE_EXPORT_DIRECTORY))
                                                         : 0;
            if (exports) {
                const auto* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + exports);
                ULONGLONG names =
                    at(nt, table->AddressOfNames, table->NumberOfNames * sizeof(DWORD));
                const size_t wanted = strlen(name) + 1;
                for (DWORD i = 0; names && i < table->NumberOfNames && !found; ++i) {
                    DWORD rva = reinterpret_cast<const DWORD*>(base + names)[i];
                    ULONGLONG text = at(nt, rva, static_cast<DWORD>(wanted));
                    found = text && memcmp(base + text, name, wanted) == 0;
                }
            }
        }
    }
    UnmapViewOfFile(base);
    return found;
}

} // namespace quorvex_engine
