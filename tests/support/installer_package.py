"""What the installer package tests share: a small stand-in for the universal Mac binary, a package
built from it with scripts/macos-pkg, and the independent readers (bsdtar, 7z) run on its parts."""
import os
import pathlib
import struct
import subprocess

SOURCE_DIR = pathlib.Path(__file__).resolve().parent.parent.parent
WRITER = SOURCE_DIR / "scripts" / "macos-pkg"
INSTALLED = "Library/Application Support/Vantrell"
# The readers' listings in the same words and date format wherever the tests run.
READER_ENVIRONMENT = dict(os.environ, LC_ALL="C", TZ="UTC")

FAT_MAGIC = 0xCAFEBABE
CPU_X86_64 = 0x01000007
CPU_ARM64 = 0x0100000C


def mach_header(cpu, subtype, text):
    """A 64-bit Mach-O executable's header (no load commands) and a text after it."""
    return struct.pack("<IIIIIIII", 0xFEEDFACF, cpu, subtype, 2, 0, 0, 0, 0) + text


def universal_binary(slices):
    """A universal binary of (cpu type, cpu subtype, image) slices, each at a 16-byte boundary."""
    header = struct.pack(">II", FAT_MAGIC, len(slices))
    offset = 8 + 20 * len(slices)
    body = b""
    for cpu, subtype, image in slices:
        padding = -(offset + len(body)) % 16
        body += b"\0" * padding
        header += struct.pack(">IIIII", cpu, subtype, offset + len(body), len(image), 4)
        body += image
    return header + body


def fake_tool():
    """Both slices of the stand-in tool, Intel first as lipo joins them."""
    return universal_binary([(CPU_X86_64, 3, mach_header(CPU_X86_64, 3, b"the Intel slice\n")),
                             (CPU_ARM64, 0, mach_header(CPU_ARM64, 0, b"the Apple silicon slice\n"))])


def run(command, environment=None, **options):
    return subprocess.run([str(part) for part in command], capture_output=True, check=False,
                          env=dict(READER_ENVIRONMENT, **(environment or {})), **options)


def build_package(work, *options, binary=None, environment=None):
    """Runs the writer with the stand-in tool (or `binary`) and more options; the package is
    work/vantrell.pkg."""
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    if binary is None:
        binary = work / "vantrell"
        binary.write_bytes(fake_tool())
    return run([WRITER, "build", "--binary", binary, "--output", work / "vantrell.pkg", *options],
               environment, text=True)


def member(package, name):
    """One member of the package as 7z reads it from the xar archive."""
    read = run(["7z", "x", "-so", package, name])
    if read.returncode != 0:
        raise AssertionError(f"7z cannot read {name}: {read.stderr.decode()}")
    return read.stdout


def extract_cpio(archive_bytes, destination):
    """Extracts a gzip-compressed cpio archive with bsdtar, owners and modes kept."""
    pathlib.Path(destination).mkdir(parents=True, exist_ok=True)
    extracted = run(["bsdtar", "-x", "-p", "-f", "-", "-C", destination], input=archive_bytes)
    if extracted.returncode != 0:
        raise AssertionError(f"bsdtar cannot extract: {extracted.stderr.decode()}")
