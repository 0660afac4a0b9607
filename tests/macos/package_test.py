#!/usr/bin/env python3
"""The installer package of scripts/macos-pkg, read back with independent readers (7z for the xar
archive, bsdtar for the cpio archives inside it), its Bom listed as `lsbom -p MUGsf` lists it, its
bytes compared across builds, and the inputs and packages that the build refuses.

Run as: package_test.py [TestCase.test_name]; VANTRELL_SETTINGS_CHECK names the tool's settings
reader program and VANTRELL_BINARY the tool built for this machine."""
import hashlib
import importlib.machinery
import importlib.util
import os
import pathlib
import re
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import installer_package as package  # noqa: E402

SETTINGS_CHECK = os.environ.get("VANTRELL_SETTINGS_CHECK", "")
TOOL = os.environ.get("VANTRELL_BINARY", "")
CONFIG = b'{"host": "rustdesk.example.org", "key": "OrgKey="}\n'
ARGUMENTS = b"--verbose\n"

POSTINSTALL_WITH_ARGUMENTS = """#!/bin/sh
# Installer runs this as root after placing the files: $3 is the volume installed on. On the
# running system ("/") the tool runs once, and its status is the package's result; on any
# other volume the files are only placed. The output goes to Installer's log.
[ "$3" = / ] || exit 0
exec "/Library/Application Support/Vantrell/vantrell" --install-service true \
"@/Library/Application Support/Vantrell/vantrell.args"
"""

POSTINSTALL_WITHOUT_ARGUMENTS = """#!/bin/sh
# Installer runs this as root after placing the files: $3 is the volume installed on. On the
# running system ("/") the tool runs once, and its status is the package's result; on any
# other volume the files are only placed. The output goes to Installer's log.
[ "$3" = / ] || exit 0
exec "/Library/Application Support/Vantrell/vantrell" --install-service true
"""


def load_writer():
    loader = importlib.machinery.SourceFileLoader("macos_pkg", str(package.WRITER))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("macos_pkg", loader))
    loader.exec_module(module)
    return module


def mask_timestamps(text):
    return re.sub(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ", "[T] ", text, flags=re.M)


class PackageTest(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="vantrell-package-test-"))
        self.addCleanup(shutil.rmtree, self.work)

    def write(self, name, data):
        path = self.work / name
        path.write_bytes(data)
        return path

    def build(self, *options, folder="build", binary=None, expect_success=True):
        result = package.build_package(self.work / folder, *options, binary=binary)
        if expect_success:
            self.assertEqual((result.returncode, result.stderr), (0, ""))
        return result

    def build_full(self, folder="build", *options):
        """A package with settings and arguments, as an organisation builds it."""
        config = self.write("config.json", CONFIG)
        arguments = self.write("vantrell.args", ARGUMENTS)
        self.build("--config", config, "--settings-check", SETTINGS_CHECK, "--args", arguments, *options,
                   folder=folder)
        return self.work / folder / "vantrell.pkg"

    def listing(self, archive_bytes):
        listed = package.run(["bsdtar", "-t", "-v", "--numeric-owner", "-f", "-"], input=archive_bytes)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        return listed.stdout.decode()


class ReadBackTest(PackageTest):
    def test_members_files_and_script_as_independent_readers_find_them(self):
        built = self.build_full()
        self.assertEqual(package.run(["7z", "t", built]).returncode, 0, "7z finds a checksum that does not match")
        names = package.run(["bsdtar", "-t", "-f", built])
        self.assertEqual(names.stdout.decode(), "Distribution\nvantrell.pkg\nvantrell.pkg/Bom\n"
                         "vantrell.pkg/PackageInfo\nvantrell.pkg/Payload\nvantrell.pkg/Scripts\n")
        payload = package.member(built, "vantrell.pkg/Payload")
        self.assertEqual(self.listing(payload), (
            "drwxr-xr-x  1 0      0           0 Jan  1  1970 .\n"
            "drwxr-xr-x  1 0      0           0 Jan  1  1970 ./Library\n"
            "drwxr-xr-x  1 0      0           0 Jan  1  1970 ./Library/Application Support\n"
            "drwxr-xr-x  1 0      0           0 Jan  1  1970 ./Library/Application Support/Vantrell\n"
            "-rw-r--r--  1 0      0          51 Jan  1  1970 ./Library/Application Support/Vantrell/config.json\n"
            "-rwxr-xr-x  1 0      0         152 Jan  1  1970 ./Library/Application Support/Vantrell/vantrell\n"
            "-rw-r--r--  1 0      0          10 Jan  1  1970 ./Library/Application Support/Vantrell/vantrell.args\n"))
        package.extract_cpio(payload, self.work / "placed")
        folder = self.work / "placed" / package.INSTALLED
        self.assertEqual((folder / "vantrell").read_bytes(), package.fake_tool())
        self.assertEqual((folder / "config.json").read_bytes(), CONFIG)
        self.assertEqual((folder / "vantrell.args").read_bytes(), ARGUMENTS)
        scripts = package.member(built, "vantrell.pkg/Scripts")
        self.assertEqual(self.listing(scripts), (
            "drwxr-xr-x  1 0      0           0 Jan  1  1970 .\n"
            f"-rwxr-xr-x  1 0      0         {len(POSTINSTALL_WITH_ARGUMENTS)} Jan  1  1970 ./postinstall\n"))
        package.extract_cpio(scripts, self.work / "scripts")
        self.assertEqual((self.work / "scripts" / "postinstall").read_text(), POSTINSTALL_WITH_ARGUMENTS)

    def test_without_settings_and_arguments_only_the_tool_is_placed(self):
        self.build()
        built = self.work / "build" / "vantrell.pkg"
        self.assertEqual(self.listing(package.member(built, "vantrell.pkg/Payload")), (
            "drwxr-xr-x  1 0      0           0 Jan  1  1970 .\n"
            "drwxr-xr-x  1 0      0           0 Jan  1  1970 ./Library\n"
            "drwxr-xr-x  1 0      0           0 Jan  1  1970 ./Library/Application Support\n"
            "drwxr-xr-x  1 0      0           0 Jan  1  1970 ./Library/Application Support/Vantrell\n"
            "-rwxr-xr-x  1 0      0         152 Jan  1  1970 ./Library/Application Support/Vantrell/vantrell\n"))
        package.extract_cpio(package.member(built, "vantrell.pkg/Scripts"), self.work / "scripts")
        self.assertEqual((self.work / "scripts" / "postinstall").read_text(), POSTINSTALL_WITHOUT_ARGUMENTS)

    def test_identity_in_package_info_and_distribution(self):
        built = self.build_full("build", "--identifier", "com.example.fleet-macs", "--version", "2.4.10")
        self.assertEqual(package.member(built, "vantrell.pkg/PackageInfo").decode(), (
            '<?xml version="1.0" encoding="utf-8"?>\n'
            '<pkg-info format-version="2" identifier="com.example.fleet-macs" version="2.4.10" '
            'install-location="/" auth="root" relocatable="false" overwrite-permissions="false">\n'
            '    <payload numberOfFiles="7" installKBytes="1"/>\n'
            '    <scripts>\n'
            '        <postinstall file="./postinstall"/>\n'
            '    </scripts>\n'
            '</pkg-info>\n'))
        self.assertEqual(package.member(built, "Distribution").decode(), (
            '<?xml version="1.0" encoding="utf-8"?>\n'
            '<installer-gui-script minSpecVersion="2">\n'
            '    <title>Vantrell</title>\n'
            '    <options customize="never" require-scripts="false" hostArchitectures="arm64,x86_64"/>\n'
            '    <volume-check>\n'
            '        <allowed-os-versions>\n'
            '            <os-version min="11.0"/>\n'
            '        </allowed-os-versions>\n'
            '    </volume-check>\n'
            '    <choices-outline>\n'
            '        <line choice="com.example.fleet-macs"/>\n'
            '    </choices-outline>\n'
            '    <choice id="com.example.fleet-macs" visible="false" title="Vantrell">\n'
            '        <pkg-ref id="com.example.fleet-macs"/>\n'
            '    </choice>\n'
            '    <pkg-ref id="com.example.fleet-macs" version="2.4.10" installKBytes="1">#vantrell.pkg</pkg-ref>\n'
            '</installer-gui-script>\n'))

    def test_the_defaults_are_the_example_identifier_and_the_tools_version(self):
        self.build()
        info = package.member(self.work / "build" / "vantrell.pkg", "vantrell.pkg/PackageInfo").decode()
        version = package.run([TOOL, "--version"], text=True).stdout.strip()
        self.assertRegex(version, r"^[0-9]+(\.[0-9]+)*$")
        self.assertIn(f'identifier="org.example.vantrell" version="{version}"', info)

    def test_installed_size_counts_every_byte_in_kibibytes(self):
        # 1024 bytes of files make 1 KiB, one byte more makes 2.
        tool_size = len(package.fake_tool())
        for extra, kbytes in ((1024 - tool_size, "1"), (1025 - tool_size, "2")):
            with self.subTest(bytes=tool_size + extra):
                arguments = self.write("vantrell.args", b"#" * extra)
                self.build("--args", arguments, folder=f"size-{extra}")
                built = self.work / f"size-{extra}" / "vantrell.pkg"
                self.assertIn(f'installKBytes="{kbytes}"', package.member(built, "vantrell.pkg/PackageInfo").decode())
                self.assertIn(f'installKBytes="{kbytes}"', package.member(built, "Distribution").decode())


class BomTest(PackageTest):
    def bom_listing(self, built, fields):
        bom = self.write("Bom", package.member(built, "vantrell.pkg/Bom"))
        listed = package.run([package.WRITER, "lsbom", "-p", fields, bom], text=True)
        self.assertEqual((listed.returncode, listed.stderr), (0, ""))
        return listed.stdout

    def test_listing_as_lsbom_shows_it(self):
        self.assertEqual(self.bom_listing(self.build_full(), "MUGsf"), (
            "drwxr-xr-x\troot\twheel\t0\t.\n"
            "drwxr-xr-x\troot\twheel\t0\t./Library\n"
            "drwxr-xr-x\troot\twheel\t0\t./Library/Application Support\n"
            "drwxr-xr-x\troot\twheel\t0\t./Library/Application Support/Vantrell\n"
            "-rw-r--r--\troot\twheel\t51\t./Library/Application Support/Vantrell/config.json\n"
            "-rwxr-xr-x\troot\twheel\t152\t./Library/Application Support/Vantrell/vantrell\n"
            "-rw-r--r--\troot\twheel\t10\t./Library/Application Support/Vantrell/vantrell.args\n"))

    def test_checksums_are_those_cksum_computes(self):
        built = self.build_full()
        package.extract_cpio(package.member(built, "vantrell.pkg/Payload"), self.work / "placed")
        folder = self.work / "placed" / package.INSTALLED
        expected = ""
        for name in ("config.json", "vantrell", "vantrell.args"):
            crc = package.run(["cksum", folder / name], text=True).stdout.split()[0]
            expected += f"{crc}\t./{package.INSTALLED}/{name}\n"
        listed = self.bom_listing(built, "cf")
        self.assertEqual([line for line in listed.splitlines(keepends=True) if not line.startswith("\t")],
                         expected.splitlines(keepends=True))


class ReproducibleTest(PackageTest):
    def test_same_inputs_give_the_same_bytes(self):
        # Inputs copied at other times, with other modes, under another mask and time zone, and built
        # more than a second apart, so that a time of building would show.
        digests = []
        for name, mode, mask, zone in (("first", 0o644, 0o022, "UTC"), ("second", 0o600, 0o077, "Asia/Tokyo")):
            if digests:
                time.sleep(1.1)
            folder = self.work / name
            folder.mkdir()
            inputs = {"config.json": CONFIG, "vantrell.args": ARGUMENTS, "vantrell": package.fake_tool()}
            for file_name, data in inputs.items():
                (folder / file_name).write_bytes(data)
                (folder / file_name).chmod(mode)
                os.utime(folder / file_name, (1_000_000 * len(name), 1_000_000 * len(name)))
            previous_mask = os.umask(mask)
            try:
                result = package.build_package(folder, "--config", folder / "config.json", "--settings-check",
                                               SETTINGS_CHECK, "--args", folder / "vantrell.args",
                                               binary=folder / "vantrell", environment={"TZ": zone})
            finally:
                os.umask(previous_mask)
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            digests.append(hashlib.sha256((folder / "vantrell.pkg").read_bytes()).hexdigest())
        self.assertEqual(digests[0], digests[1])


class RefusalTest(PackageTest):
    def test_settings_the_tools_reader_does_not_take_stop_the_build(self):
        cases = [
            ("a member of the wrong type", b'{"host": 5}',
             "[T] fail: Vantrell.RustDeskConfigManager[0]\n"
             "      Error reading optional config file\n"
             "      Vantrell.JsonException: Invalid settings file at line 1, column 10: the value of \"host\" "
             "must be a string or null, not a number\n"),
            ("a trailing comma", b'{"host": "rustdesk.example.org",}',
             "[T] fail: Vantrell.RustDeskConfigManager[0]\n"
             "      Error reading optional config file\n"
             "      Vantrell.JsonException: Invalid settings file at line 1, column 33: syntax error while parsing "
             "object key - unexpected '}'; expected string literal\n"),
            ("null", b"null",
             "[T] warn: Vantrell.RustDeskConfigManager[0]\n"
             "      config file deserialized to null, using default config\n"),
            ("a release without digests", b'{"host": "rustdesk.example.org", "release": {"version": "1.4.6"}}',
             "[T] warn: Vantrell.RustDeskConfigManager[0]\n"
             "      The \"release\" member of config.json is not valid, so the built-in release is installed: "
             "line 1, column 45: \"release\" lacks \"sha256-aarch64\" and \"sha256-x86_64\": it needs \"version\", \"sha256-aarch64\" and "
             "\"sha256-x86_64\", all three\n"),
        ]
        for name, settings, logged in cases:
            with self.subTest(name):
                (self.work / "config.json").write_bytes(settings)
                result = package.run([package.WRITER, "build", "--binary", self.write("vantrell", package.fake_tool()),
                                      "--output", self.work / "vantrell.pkg", "--config", "config.json",
                                      "--settings-check", SETTINGS_CHECK], text=True, cwd=self.work)
                self.assertEqual((result.returncode, mask_timestamps(result.stderr)),
                                 (1, "macos-pkg: config.json stops the build, as the tool's own reader says:\n" + logged))
                self.assertFalse((self.work / "vantrell.pkg").exists())

    def test_inputs_that_make_no_package_for_both_mac_architectures(self):
        x86_64 = (package.CPU_X86_64, 3, package.mach_header(package.CPU_X86_64, 3, b"intel"))
        arm64 = (package.CPU_ARM64, 0, package.mach_header(package.CPU_ARM64, 0, b"arm"))
        library = (package.CPU_ARM64, 0, struct.pack("<IIIIIIII", 0xFEEDFACF, package.CPU_ARM64, 0, 6, 0, 0, 0, 0))
        cases = [
            ("a Linux executable", b"\x7fELF\x02\x01\x01" + b"\0" * 57, [],
             "macos-pkg: {binary} is not a universal Mach-O binary\n"),
            ("one architecture", package.universal_binary([arm64]), [],
             "macos-pkg: {binary} must hold exactly the arm64 and x86_64 slices\n"),
            ("a slice that is a library", package.universal_binary([x86_64, library]), [],
             "macos-pkg: {binary}: slice 1 is not a 64-bit Mach-O executable of its CPU type\n"),
            ("an identifier with a blank", package.fake_tool(), ["--identifier", "org.example vantrell"],
             "macos-pkg: the identifier 'org.example vantrell' is not letters, digits and hyphens in "
             "dot-separated parts\n"),
            ("a version with letters", package.fake_tool(), ["--version", "1.0-beta"],
             "macos-pkg: the version '1.0-beta' is not numbers separated by dots\n"),
            ("settings without their reader", package.fake_tool(), ["--config", "config.json"],
             "macos-pkg: --config needs --settings-check, the reader that checks it\n"),
        ]
        self.write("config.json", CONFIG)
        for name, binary, options, message in cases:
            with self.subTest(name):
                binary_path = self.write("binary", binary)
                result = package.run([package.WRITER, "build", "--binary", binary_path, "--output",
                                      self.work / "vantrell.pkg", *options], text=True, cwd=self.work)
                self.assertEqual((result.returncode, result.stderr), (1, message.format(binary=binary_path)))
                self.assertFalse((self.work / "vantrell.pkg").exists())

    def test_package_options_without_a_package(self):
        cases = [
            (["--config", "config.json"], "scripts/package: --config, --args, --binary and -DVANTRELL_PKG_... go "
                                          "with --pkg\n"),
            (["-DVANTRELL_PKG_VERSION=2.0"], "scripts/package: --config, --args, --binary and -DVANTRELL_PKG_... go "
                                             "with --pkg\n"),
            (["--pkg", "--binary", "vantrell", "-DVANTRELL_DEFAULT_SERVER=rustdesk.example.org"],
             "scripts/package: build settings do not change a binary given with --binary\n"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = package.run([package.SOURCE_DIR / "scripts" / "package", *arguments], text=True)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (2, "", message))


class CheckTest(PackageTest):
    """The check that every build runs on what it wrote, here on packages damaged after building."""

    def check(self, archive):
        damaged = self.write("damaged.pkg", archive)
        result = package.run([package.WRITER, "check", damaged], text=True)
        return result.returncode, result.stderr

    def test_a_sound_package_passes(self):
        self.assertEqual(self.check(self.build_full().read_bytes()), (0, ""))

    def test_damaged_bytes_are_found_by_their_checksums(self):
        archive = self.build_full().read_bytes()
        (toc_length,) = struct.unpack_from(">Q", archive, 8)
        payload_at = archive.index(package.member(self.work / "build" / "vantrell.pkg", "vantrell.pkg/Payload"))
        for name, offset, message in (("the table of contents' checksum", 28 + toc_length,
                                       "the table of contents does not match its checksum"),
                                      ("the payload", payload_at + 20, "vantrell.pkg/Payload does not match its checksum")):
            with self.subTest(name):
                damaged = bytearray(archive)
                damaged[offset] ^= 0x01
                self.assertEqual(self.check(bytes(damaged)), (1, f"macos-pkg: {message}\n"))

    def test_members_that_do_not_agree(self):
        writer = load_writer()
        sound = self.build_full("sound", "--version", "3.1")
        other_settings = self.write("other.json", b'{"host": "rustdesk.example.org"}\n')
        self.build("--config", other_settings, "--settings-check", SETTINGS_CHECK, "--args",
                   self.work / "vantrell.args", "--version", "3.1", folder="other-size")
        self.build_full("other-identifier", "--identifier", "com.example.other", "--version", "3.1")
        names = ["Distribution", "vantrell.pkg", "vantrell.pkg/Bom", "vantrell.pkg/PackageInfo", "vantrell.pkg/Payload",
                 "vantrell.pkg/Scripts"]
        cases = [
            ("a Bom of other sizes", "vantrell.pkg/Bom", "other-size",
             "the Bom gives ./Library/Application Support/Vantrell/config.json another mode, owner or size than the "
             "Payload"),
            ("a Distribution of another identifier", "Distribution", "other-identifier",
             "the Distribution file does not refer to vantrell.pkg as org.example.vantrell 3.1 of 1 KiB"),
        ]
        for name, replaced, source, message in cases:
            with self.subTest(name):
                members = [(member, None if member == "vantrell.pkg" else package.member(
                    self.work / (source if member == replaced else "sound") / "vantrell.pkg", member))
                    for member in names]
                self.assertEqual(self.check(writer.xar(members)), (1, f"macos-pkg: {message}\n"))
        self.assertEqual(self.check(sound.read_bytes()), (0, ""))


if __name__ == "__main__":
    unittest.main()
