"""The protections the built binaries must carry, read from the files.

Arguments: the Windows executables (PE), the Linux one (ELF) and the Linux
build's build.ninja, any order.
"""

import subprocess
import sys
import unittest

import pefile

BINARIES = [path for path in sys.argv[1:] if not path.startswith("-") and not path.endswith("build.ninja")]
NINJA_FILES = [path for path in sys.argv[1:] if path.endswith("build.ninja")]
del sys.argv[1:]

DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT = 0x40, 0x20, 0x100
LARGE_ADDRESS_AWARE = 0x20
SECTION_EXECUTE, SECTION_WRITE = 0x20000000, 0x80000000


def is_pe(path):
    with open(path, "rb") as file:
        return file.read(2) == b"MZ"


class WindowsHardeningTest(unittest.TestCase):
    def executables(self):
        found = [path for path in BINARIES if is_pe(path)]
        self.assertTrue(found, "no Windows executable given")
        return found

    def test_aslr_dep_and_no_writable_code(self):
        for path in self.executables():
            with self.subTest(path=path):
                pe = pefile.PE(path)
                flags = pe.OPTIONAL_HEADER.DllCharacteristics
                self.assertTrue(flags & DYNAMIC_BASE, "ASLR")
                self.assertTrue(flags & NX_COMPAT, "DEP")
                self.assertTrue(pe.has_relocs(), "relocations, or ASLR cannot move it")
                if pe.FILE_HEADER.Machine == 0x8664:
                    self.assertTrue(flags & HIGH_ENTROPY_VA, "high-entropy ASLR")
                else:
                    self.assertTrue(pe.FILE_HEADER.Characteristics & LARGE_ADDRESS_AWARE)
                for section in pe.sections:
                    both = SECTION_EXECUTE | SECTION_WRITE
                    self.assertNotEqual(section.Characteristics & both, both, section.Name)

    def test_stack_protection_and_safe_dll_search(self):
        for path in self.executables():
            with self.subTest(path=path):
                pe = pefile.PE(path)
                with open(path, "rb") as file:
                    data = file.read()
                # libssp, linked in, reports a smashed stack with this text.
                self.assertIn(b"stack smashing detected", data)
                imported = {(entry.dll.decode().lower(), (symbol.name or b"").decode())
                            for entry in pe.DIRECTORY_ENTRY_IMPORT for symbol in entry.imports}
                # The search is narrowed at start: SetDefaultDllDirectories
                # where Windows has it (looked up by name), else SetDllDirectoryW.
                self.assertIn(("kernel32.dll", "SetDllDirectoryW"), imported)
                self.assertTrue(b"SetDefaultDllDirectories\0" in data, "looked up by name")


class LinuxHardeningTest(unittest.TestCase):
    def executables(self):
        found = [path for path in BINARIES if not is_pe(path)]
        if not found:
            self.skipTest("no Linux executable given")
        return found

    def readelf(self, *args):
        return subprocess.run(["readelf", "-W"] + list(args), check=True, capture_output=True,
                              text=True).stdout

    def test_pie_relro_bind_now_stack(self):
        for path in self.executables():
            with self.subTest(path=path):
                self.assertIn("DYN (Position-Independent Executable file)", self.readelf("-h", path))
                dynamic = self.readelf("-d", path)
                self.assertIn("BIND_NOW", dynamic)
                self.assertRegex(dynamic, r"FLAGS_1.*\bNOW\b.*\bPIE\b")
                segments = self.readelf("-l", path)
                self.assertIn("GNU_RELRO", segments)
                stack = [line for line in segments.splitlines() if "GNU_STACK" in line]
                self.assertEqual(len(stack), 1)
                self.assertNotIn("E", stack[0].split()[-2], "no executable stack")

    def test_stack_protector_and_fortify(self):
        for path in self.executables():
            with self.subTest(path=path):
                symbols = self.readelf("--dyn-syms", path)
                self.assertTrue("__stack_chk_fail" in symbols, "stack protector")
                switches = self.readelf("-p", ".GCC.command.line", path)
                self.assertIn("-fstack-protector-strong", switches)

    def test_fortified(self):
        # Our code makes no library call that fortifying changes, so the
        # binary shows no __*_chk import; the build's commands say it instead.
        self.executables()
        self.assertTrue(NINJA_FILES, "give the Linux build's build.ninja")
        compiled = {}
        with open(NINJA_FILES[0]) as file:
            target = None
            for line in file:
                if line.startswith("build ") and "CXX_COMPILER__" in line:
                    target = line.split(":")[0][len("build "):]
                elif target and line.strip().startswith("FLAGS ="):
                    compiled[target] = line
                    target = None
        ours = {name: flags for name, flags in compiled.items()
                if name.startswith(("src/CMakeFiles/tolvane.dir/", "src/CMakeFiles/tolvane_platform.dir/",
                                    "src/CMakeFiles/tolvane_core.dir/"))}
        self.assertTrue(ours, "no compile commands of the program found")
        for name, flags in ours.items():
            self.assertIn("-D_FORTIFY_SOURCE=2", flags, name)


if __name__ == "__main__":
    unittest.main()
