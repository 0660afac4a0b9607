#!/usr/bin/env python3
"""The installer package's postinstall script in the simulated Mac, run as Installer runs it: as root,
after the payload is in place on the volume installed on, with the package's path, the install
location, that volume and the running system's root as its arguments.

VANTRELL_SETTINGS_CHECK names the tool's settings reader program; VANTRELL_SIMULATED_BINARY the tool
built for the simulated Mac (which stands at the package's path on the running system, so that a
run would show), VANTRELL_TEST_IMAGE its RustDesk image and VANTRELL_DARWIN_UNAME the preload that
makes the machine a Mac."""
import os
import pathlib
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import installer_package as package  # noqa: E402

TOOL_PATH = f"/{package.INSTALLED}/vantrell"


def tree(folder):
    """Each path below folder (itself "."), its mode, owner and size, one line each in sorted order."""
    lines = []
    for path in sorted([folder, *folder.rglob("*")], key=lambda path: path.relative_to(folder).parts):
        status = path.lstat()
        size = "" if stat.S_ISDIR(status.st_mode) else f" {status.st_size}"
        lines.append(f"{stat.filemode(status.st_mode)} {status.st_uid}:{status.st_gid}{size} "
                     f"{path.relative_to(folder)}\n")
    return "".join(lines)


class PostinstallTest(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="vantrell-postinstall-test-"))
        self.addCleanup(shutil.rmtree, self.work)
        self.state = self.work / "mac"
        (self.work / "config.json").write_bytes(b'{"host": "rustdesk.example.org", "key": "OrgKey="}\n')
        (self.work / "vantrell.args").write_bytes(b"--verbose\n")
        built = package.build_package(self.work / "package", "--config", self.work / "config.json",
                                      "--settings-check", os.environ["VANTRELL_SETTINGS_CHECK"],
                                      "--args", self.work / "vantrell.args")
        self.assertEqual((built.returncode, built.stderr), (0, ""))
        # Installer keeps the package and its scripts in a folder of its own while it runs them.
        self.installer_folder = self.state / "tmp" / "installer"
        self.installer_folder.mkdir(parents=True)
        shutil.copyfile(self.work / "package" / "vantrell.pkg", self.installer_folder / "vantrell.pkg")
        package.extract_cpio(package.member(self.work / "package" / "vantrell.pkg", "vantrell.pkg/Scripts"),
                             self.installer_folder / "scripts")

    def place_payload(self, volume):
        package.extract_cpio(package.member(self.work / "package" / "vantrell.pkg", "vantrell.pkg/Payload"), volume)

    def run_postinstall(self, volume):
        return package.run([
            package.SOURCE_DIR / "scripts" / "simulated-mac", "--state", self.state,
            "--tool", os.environ["VANTRELL_SIMULATED_BINARY"], "--tool-at", TOOL_PATH,
            "--image", os.environ["VANTRELL_TEST_IMAGE"], "--preload", os.environ["VANTRELL_DARWIN_UNAME"], "--",
            "/tmp/installer/scripts/postinstall", "/tmp/installer/vantrell.pkg", volume, volume, "/"], text=True)

    def test_another_volume_only_gets_the_files(self):
        self.place_payload(self.state / "Volumes" / "Other")
        ran = self.run_postinstall("/Volumes/Other")
        self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (0, "", ""))
        self.assertEqual(tree(self.state / "Volumes" / "Other"), (
            "drwxr-xr-x 0:0 .\n"
            "drwxr-xr-x 0:0 Library\n"
            "drwxr-xr-x 0:0 Library/Application Support\n"
            "drwxr-xr-x 0:0 Library/Application Support/Vantrell\n"
            "-rw-r--r-- 0:0 51 Library/Application Support/Vantrell/config.json\n"
            f"-rwxr-xr-x 0:0 {len(package.fake_tool())} Library/Application Support/Vantrell/vantrell\n"
            "-rw-r--r-- 0:0 10 Library/Application Support/Vantrell/vantrell.args\n"))
        # The tool on the running system did not run: nothing downloaded, installed or configured.
        self.assertEqual((self.state / "log" / "requests.log").read_text(), "")
        self.assertEqual(list((self.state / "Applications").iterdir()), [])
        self.assertEqual(list(self.state.glob("var/root/Library")) + list(self.state.glob("Users/*/Library/Preferences/*")),
                         [])


if __name__ == "__main__":
    unittest.main()
