"""A reader for the parts of a PE file the tests look at: the import and delay-import
tables, and the resources (the version record, the manifest)."""
import re
import struct


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        header = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[header:header + 4] != b"PE\0\0":
            raise ValueError("%s is no PE file" % path)
        sections, optional_size = struct.unpack_from("<2xH12xH", self.data, header + 4)
        optional = header + 24
        magic = struct.unpack_from("<H", self.data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i)
                            for i in range(16)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, rva, rawsize, raw = struct.unpack_from("<8sIIII", self.data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), rva, max(vsize, rawsize), raw))

    def offset(self, rva):
        for _, start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        return None

    def text(self, rva):
        at = self.offset(rva)
        if at is None:
            return None
        end = self.data.find(b"\0", at)
        return self.data[at:end].decode("latin-1")

    def imports(self):
        """The names of the DLLs loaded before the program runs."""
        rva, _ = self.directories[1]
        names, at = [], self.offset(rva) if rva else None
        while at is not None:
            fields = struct.unpack_from("<5I", self.data, at)
            if not any(fields):
                break
            names.append(self.text(fields[3]))
            at += 20
        return names

    def delay_imports(self):
        """The names of the DLLs loaded at their first call. GNU ld leaves the directory entry
        empty, so the descriptors are found by their form: attributes 1 (addresses as RVAs),
        a DLL name, and a module handle, address table and name table inside the image."""
        names = []
        image_end = max(start + size for _, start, size, _ in self.sections)
        for _, start, size, raw in self.sections:
            for at in range(raw, raw + size - 32, 4):
                attrs, name, hmod, iat, int_ = struct.unpack_from("<5I", self.data, at)
                if attrs != 1 or not all(0 < v < image_end for v in (name, hmod, iat, int_)):
                    continue
                text = self.text(name)
                if text and re.fullmatch(r"[A-Za-z0-9_.-]+\.dll", text, re.IGNORECASE):
                    names.append(text)
        return names

    def resource(self, kind, name):
        """The data of the first language of resource (kind, name), both numbers."""
        base_rva, _ = self.directories[2]
        base = self.offset(base_rva)

        def entry(directory, wanted):
            named, numbered = struct.unpack_from("<12xHH", self.data, directory)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                if wanted is None or ident == wanted:
                    return target
            return None

        at = base
        for wanted in (kind, name, None):
            target = entry(at, wanted)
            if target is None:
                return None
            at = base + (target & 0x7FFFFFFF)
        data_rva, size = struct.unpack_from("<II", self.data, at)
        start = self.offset(data_rva)
        return self.data[start:start + size]


def version_info(block):
    """The fixed version numbers and the strings of a VS_VERSIONINFO record."""
    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        end_key = at + 6
        while block[end_key:end_key + 2] != b"\0\0":
            end_key += 2
        key = block[at + 6:end_key].decode("utf-16-le")
        value_at = (end_key + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = block[value_at:value_at + value_size]
        children, child = [], (value_at + value_size + 3) & ~3
        while child < at + length:
            sub = node(child)
            children.append(sub)
            child = (child + sub[3] + 3) & ~3
        return key, value, children, length

    key, fixed, children, _ = node(0)
    if key != "VS_VERSION_INFO":
        raise ValueError("no VS_VERSION_INFO record")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO")
    strings, translations = {}, []
    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for table, _, entries, _ in tables:
                for string_key, value, _, _ in entries:
                    strings[(table, string_key)] = value.decode("utf-16-le").rstrip("\0")
        elif name == "VarFileInfo":
            for _, value, _, _ in tables:
                translations += [struct.unpack_from("<HH", value, i) for i in range(0, len(value), 4)]

    def numbers(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    return {"file": numbers(file_ms, file_ls), "product": numbers(product_ms, product_ls),
            "strings": strings, "translations": translations}
