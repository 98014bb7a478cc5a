"""Reads the built executables back (i686 and x86_64) and checks their resources."""

import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

import pefile

EXECUTABLES = [path for path in sys.argv[1:] if not path.startswith("-")]
del sys.argv[1:]
# The project's own numbers, as the build has them.
VERSION = os.environ["TOLVANE_VERSION"]
PRODUCT_VERSION = os.environ["TOLVANE_PRODUCT_VERSION"]


def packed(version):
    """A version's four numbers as the version record's two DWORDs."""
    a, b, c, d = (int(number) for number in version.split("."))
    return a << 16 | b, c << 16 | d

LANG_EN_US = 1033
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = [16, 24, 32, 48, 64, 72, 96, 128, 256]
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10
}


def resources(pe):
    """{(type, name): [(language, bytes)]} with names as str or int."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        kind_id = str(kind.name) if kind.name is not None else kind.id
        for entry in kind.directory.entries:
            name = str(entry.name) if entry.name is not None else entry.id
            for language in entry.directory.entries:
                data = language.data.struct
                found.setdefault((kind_id, name), []).append(
                    (language.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


class ExecutableResourcesTest(unittest.TestCase):
    def each(self):
        self.assertEqual(len(EXECUTABLES), 2, "give the i686 and the x86_64 Tolvane.exe")
        return [(pefile.PE(path), resources(pefile.PE(path))) for path in EXECUTABLES]

    def test_both_architectures(self):
        machines = sorted(pefile.PE(path).FILE_HEADER.Machine for path in EXECUTABLES)
        self.assertEqual(machines, sorted([0x14C, 0x8664]))
        for path in EXECUTABLES:
            self.assertEqual(pefile.PE(path).OPTIONAL_HEADER.Subsystem, 2, "a GUI program")

    def test_style_is_found_by_the_name_inside_it(self):
        for _, found in self.each():
            [(language, data)] = found[("VCLSTYLE", "WINDOWSDARK")]
            self.assertEqual(language, LANG_EN_US)
            self.assertEqual(data[:13], b"VCL_STYLE 2.0")
            text = zlib.decompress(data[13:]).decode("utf-8").splitlines()
            self.assertEqual(text[0], "TOLVANE-STYLE 1")
            self.assertIn("Name=Windows10 Dark", text)
            self.assertIn("Version=2.0", text)

    def test_icon_group(self):
        for _, found in self.each():
            groups = [key for key in found if key[0] == RT_GROUP_ICON]
            self.assertEqual(groups, [(RT_GROUP_ICON, "MAINICON")], "the only icon group")
            [(language, group)] = found[(RT_GROUP_ICON, "MAINICON")]
            self.assertEqual(language, LANG_EN_US)
            reserved, kind, count = struct.unpack_from("<HHH", group)
            self.assertEqual((reserved, kind, count), (0, 1, 9))
            sizes = []
            for i in range(count):
                width, height, _, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
                sizes.append(width or 256)
                self.assertEqual(bits, 32)
                [(_, image)] = found[(RT_ICON, icon_id)]
                self.assertEqual(len(image), size)
                if (width or 256) == 256:
                    self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
                    width_png, height_png, depth, colour = struct.unpack_from(">IIBB", image, 16)
                    self.assertEqual((width_png, height_png, depth, colour), (256, 256, 8, 6))
                else:
                    header_size, dib_width, dib_height, _, dib_bits = struct.unpack_from("<IiiHH", image)
                    self.assertEqual((header_size, dib_width, dib_height, dib_bits), (40, width, 2 * width, 32))
            self.assertEqual(sizes, ICON_SIZES)

    def test_manifest(self):
        for _, found in self.each():
            [(language, data)] = found[(RT_MANIFEST, 1)]
            self.assertEqual(language, LANG_EN_US)
            root = ElementTree.fromstring(data)
            ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
                  "c": "urn:schemas-microsoft-com:compatibility.v1",
                  "ws5": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                  "ws16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
            self.assertEqual(root.get("manifestVersion"), "1.0")
            identity = root.find("v1:assemblyIdentity", ns)
            self.assertEqual({k: identity.get(k) for k in ("type", "name", "version", "processorArchitecture")},
                             {"type": "win32", "name": "Tolvane", "version": VERSION, "processorArchitecture": "*"})
            settings = "v3:application/v3:windowsSettings/"
            self.assertEqual(root.find(settings + "ws5:dpiAware", ns).text, "true/pm")
            self.assertEqual(root.find(settings + "ws16:dpiAwareness", ns).text, "PerMonitorV2")
            dependency = root.find("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
            self.assertEqual({k: dependency.get(k) for k in ("name", "version", "type", "processorArchitecture",
                                                             "language", "publicKeyToken")},
                             {"name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0", "type": "win32",
                              "processorArchitecture": "*", "language": "*", "publicKeyToken": "6595b64144ccf1df"})
            level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
            self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
            ids = {e.get("Id") for e in root.findall("c:compatibility/c:application/c:supportedOS", ns)}
            self.assertEqual(ids, SUPPORTED_OS)

    def test_version_record(self):
        for pe, found in self.each():
            [(language, _)] = found[(RT_VERSION, 1)]
            self.assertEqual(language, LANG_EN_US)
            fixed = pe.VS_FIXEDFILEINFO[0]
            self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), packed(VERSION))
            self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), packed(PRODUCT_VERSION))
            self.assertEqual((fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS, fixed.FileType,
                              fixed.FileSubtype, fixed.FileDateMS, fixed.FileDateLS), (0x3F, 0, 4, 1, 0, 0, 0))
            tables = {}
            translations = []
            for info in pe.FileInfo[0]:
                if info.Key == b"StringFileInfo":
                    for table in info.StringTable:
                        tables[table.LangID] = {k.decode(): v.decode() for k, v in table.entries.items()}
                elif info.Key == b"VarFileInfo":
                    translations = [var.entry for var in info.Var]
            self.assertEqual(list(tables), [b"580A04E4"])
            self.assertEqual(translations, [{b"Translation": "0x580a 0x04e4"}])
            strings = tables[b"580A04E4"]
            for key, value in [("FileVersion", VERSION), ("ProductVersion", PRODUCT_VERSION),
                               ("Comments", "Generar un nombre de Archivo con Fecha y Hora del sistema local"),
                               ("FileDescription", "Tolvane"), ("ProductName", "Tolvane"),
                               ("InternalName", "Tolvane")]:
                self.assertEqual(strings.get(key), value, key)
            for key in ["CompanyName", "LegalCopyright", "LegalTrademarks", "OriginalFilename", "ProgramID"]:
                self.assertTrue(strings.get(key), key)

    def test_the_forms_own_icon(self):
        for pe, _ in self.each():
            image = pe.__data__
            at = image.find(b"\x00\x00\x01\x00\x01\x00\x20\x20\x00\x00\x01\x00\x20\x00\xa8\x10\x00\x00\x16\x00\x00\x00")
            self.assertGreaterEqual(at, 0, "the 32 x 32 icon file of the form")
            icon = image[at:at + 4286]
            pixels = icon[22 + 40:22 + 40 + 4096]
            self.assertTrue(all(pixels[i] == 255 for i in range(3, 4096, 4)), "every pixel opaque")


if __name__ == "__main__":
    unittest.main()
