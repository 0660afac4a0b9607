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
import re
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import installer_package as package  # noqa: E402

TOOL_PATH = f"/{package.INSTALLED}/vantrell"


def entries_above_debug(log):
    """The log's entries but the Debug ones, their times masked."""
    entries = re.split(r"^(?=\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )", log, flags=re.M)
    kept = [entry for entry in entries if entry and not re.match(r"^\[[^]]*\] dbug: ", entry)]
    return re.sub(r"^\[[^]]*\] ", "[T] ", "".join(kept), flags=re.M)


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
            "--image", os.environ["VANTRELL_TEST_IMAGE"], "--preload", os.environ["VANTRELL_DARWIN_UNAME"],
            # Installer's own environment names no user.
            "--no-user", "--",
            "/tmp/installer/scripts/postinstall", "/tmp/installer/vantrell.pkg", volume, volume, "/"], text=True)

    def test_the_running_system_runs_the_tool_once_with_the_service(self):
        self.place_payload(self.state)
        ran = self.run_postinstall("/")
        self.assertEqual((ran.returncode, ran.stderr), (0, ""))
        self.assertEqual(entries_above_debug(ran.stdout), (
            "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      RustDesk not installed, downloading and installing version 1.2.7\n"
            "[T] info: Vantrell.RustDeskConfigManager[0]\n"
            "      Config file /var/root/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml updated!\n"
            "[T] info: Vantrell.RustDeskConfigManager[0]\n"
            "      USER is not set and nobody is logged in; only root's settings were written\n"
            "[T] info: Vantrell.SettingsStep[0]\n"
            "      RustDesk's service is installed and started\n"
            "[T] info: Vantrell.SettingsStep[0]\n"
            "      Nobody is logged in: RustDesk starts with the next login window or login (until then its daemon "
            "starts every few seconds and ends)\n"
            "[T] info: Vantrell.SettingsStep[0]\n"
            "      RustDesk ID: 394227479\n"))
        # The package's config.json reached root's copy, and the arguments file made the run verbose.
        self.assertEqual((self.state / "var" / "root" / "Library" / "Preferences" / "com.carriez.RustDesk" /
                          "RustDesk2.toml").read_bytes(), (
            b"rendezvous_server = 'rustdesk.example.org'\r\n"
            b"nat_type = 1\r\n"
            b"serial = 3\r\n"
            b"\r\n"
            b"[options]\r\n"
            b"key = 'OrgKey='\r\n"
            b"relay-server = ''\r\n"
            b"allow-remote-config-modification = 'Y'\r\n"
            b"custom-rendezvous-server = 'rustdesk.example.org'\r\n"
            b"verification-method = 'use-permanent-password'\r\n"
            b"rendezvous-servers = 'rs-ny.rustdesk.com,rs-sg.rustdesk.com,rs-cn.rustdesk.com'"))
        self.assertIn(" dbug: ", ran.stdout)
        self.assertEqual(sorted(path.name for path in (self.state / "Library" / "LaunchDaemons").iterdir()),
                         ["com.carriez.RustDesk_service.plist"])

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
