"""The Debian package's checks: lintian finds no error, the desktop entry validates, and every
shared library the program and its private libraries link, and every one the program loads on
first use, is covered by the package's Depends.

QUILL_PACKAGE_DIR is the folder CPack wrote the package into; QUILL_ON_DEMAND_SONAMES the sonames,
comma-separated, of the libraries the program opens with dlopen on first use.
"""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

PACKAGE_DIR = os.environ.get("QUILL_PACKAGE_DIR", "")
ENTRY = "usr/share/applications/com.quillotrane.desktop.desktop"
PRIVATE_DIR = "usr/lib/quillotrane"
ON_DEMAND = [name for name in os.environ.get("QUILL_ON_DEMAND_SONAMES", "").split(",") if name]


def the_package():
    found = glob.glob(os.path.join(PACKAGE_DIR, "quillotrane_*.deb"))
    if len(found) != 1:
        raise AssertionError(f"expected one package in {PACKAGE_DIR!r}, found {found}")
    return found[0]


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


def needed_libraries(path):
    shown = run("readelf", "-d", path).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", shown)


def owning_package(library):
    """The Debian package that ships the system's copy of `library` (found through ld.so's cache)."""
    cached = run("ldconfig", "-p").stdout
    match = re.search(rf"^\s+{re.escape(library)} \(libc6,x86-64\) => (\S+)$", cached, re.MULTILINE)
    if not match:
        return None
    owner = run("dpkg", "-S", os.path.realpath(match.group(1)))
    if owner.returncode != 0:
        owner = run("dpkg", "-S", match.group(1))
    return owner.stdout.split(":")[0] if owner.returncode == 0 else None


def depended_packages(deb):
    depends = run("dpkg-deb", "-f", deb, "Depends").stdout
    return depends, {re.split(r"[\s(]", item.strip())[0] for item in depends.split(",") if item.strip()}


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = the_package()
        cls.root = tempfile.mkdtemp(prefix="quill-package-")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True, capture_output=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_lintian_reports_no_error(self):
        checked = run("lintian", "--fail-on", "error", "--no-tag-display-limit", self.deb)
        errors = [line for line in checked.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], checked.stdout + checked.stderr)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_the_desktop_entry_validates(self):
        checked = run("desktop-file-validate", os.path.join(self.root, ENTRY))
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))

    def test_every_linked_system_library_is_a_dependency(self):
        depends, depended = depended_packages(self.deb)
        private = set(os.listdir(os.path.join(self.root, PRIVATE_DIR)))
        objects = [os.path.join(self.root, "usr/bin/quillotrane")] + \
            [os.path.join(self.root, PRIVATE_DIR, name) for name in sorted(private)]
        missing = {}
        for path in objects:
            for library in needed_libraries(path):
                if library in private:
                    continue
                owner = owning_package(library)
                self.assertIsNotNone(owner, f"no installed package ships {library} (needed by {path})")
                if owner not in depended:
                    missing.setdefault(owner, []).append(f"{library} of {os.path.basename(path)}")
        self.assertEqual(missing, {}, f"Depends: {depends}")

    def test_every_library_loaded_on_first_use_is_a_dependency_and_not_a_link(self):
        self.assertTrue(ON_DEMAND, "QUILL_ON_DEMAND_SONAMES names no library")
        program = os.path.join(self.root, "usr/bin/quillotrane")
        with open(program, "rb") as binary:
            contents = binary.read()
        depends, depended = depended_packages(self.deb)
        needed = needed_libraries(program)
        for library in ON_DEMAND:
            # The program names the library it opens; it is not linked, so only Depends brings it.
            self.assertIn(library.encode() + b"\0", contents, f"the program does not open {library}")
            self.assertNotIn(library, needed)
            owner = owning_package(library)
            self.assertIsNotNone(owner, f"no installed package ships {library}")
            self.assertIn(owner, depended, f"{library} of {owner}; Depends: {depends}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
