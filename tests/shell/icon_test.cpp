// The real executable's icon groups, read from the file as the shell reads
// them: each group loads at every size the shell asks for (small and large
// icons, the tray at any DPI, Explorer's views), and both groups list the
// same twelve images.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

#pragma pack(push, 2)
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

HMODULE Executable() {
    static HMODULE module = LoadLibraryExW(
        QUORVEX_EXE_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    return module;
}

std::vector<GroupEntry> GroupOf(const wchar_t* name) {
    HRSRC found = FindResourceExW(Executable(), RT_GROUP_ICON, name,
                                  MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    if (!found)
        return {};
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(Executable(), found)));
    const WORD count = reinterpret_cast<const WORD*>(data)[2];
    const auto* entries = reinterpret_cast<const GroupEntry*>(data + 6);
    return std::vector<GroupEntry>(entries, entries + count);
}

// Alpha of the icon's centre and corner pixels, from its colour bitmap.
bool OpaqueFaceTransparentCorner(HICON icon, int size) {
    ICONINFO info = {};
    if (!GetIconInfo(icon, &info))
        return false;
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = size;
    format.bmiHeader.biHeight = -size;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    std::vector<DWORD> pixels(static_cast<size_t>(size) * size);
    HDC screen = GetDC(nullptr);
    const int rows = info.hbmColor ? GetDIBits(screen, info.hbmColor, 0, size, pixels.data(),
                                               &format, DIB_RGB_COLORS)
                                   : 0;
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    const DWORD centre = pixels[static_cast<size_t>(size / 2) * size + size / 2];
    return rows == size && (centre >> 24) == 0xFF && (pixels[0] >> 24) == 0;
}

TEST(IconGroups, BothListTheSameTwelveImages) {
    ASSERT_TRUE(Executable());
    const std::vector<GroupEntry> named = GroupOf(L"MAINICON");
    const std::vector<GroupEntry> loaded = GroupOf(MAKEINTRESOURCEW(101));
    ASSERT_EQ(named.size(), 12u);
    ASSERT_EQ(loaded.size(), 12u);
    std::set<int> sizes;
    for (size_t i = 0; i < named.size(); ++i) {
        EXPECT_EQ(named[i].id, loaded[i].id);
        EXPECT_EQ(named[i].bitCount, 32);
        sizes.insert(named[i].width ? named[i].width : 256);
    }
    // 20 and 40 are the small and large icons at 125 %, and 40 the small one at 250 %: the
    // tray and the caption get their own image there rather than a neighbour stretched.
    EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 40, 48, 64, 72, 96, 128, 192, 256}));
}

TEST(IconGroups, LoadAtEverySizeTheShellAsksFor) {
    ASSERT_TRUE(Executable());
    const wchar_t* groups[] = {L"MAINICON", MAKEINTRESOURCEW(101)};
    // The listed sizes, and the in-between ones of other DPI settings.
    const int sizes[] = {16, 20, 24, 28, 32, 40, 48, 64, 72, 96, 128, 192, 256};
    for (const wchar_t* group : groups) {
        for (int size : sizes) {
            SCOPED_TRACE(testing::Message()
                         << (IS_INTRESOURCE(group) ? "101" : "MAINICON") << " at " << size);
            HICON icon =
                static_cast<HICON>(LoadImageW(Executable(), group, IMAGE_ICON, size, size, 0));
            ASSERT_TRUE(icon);
            EXPECT_TRUE(OpaqueFaceTransparentCorner(icon, size));
            DestroyIcon(icon);
        }
    }
}

} // namespace
