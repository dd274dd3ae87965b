"""The Debian package as a user installs it: the files it holds, Debian's
own checks of them (lintian, desktop-file-validate, appstreamcli, man), and
the unpacked programs running the tunnel with the QML modules of the system
packages the package depends on.

Run by tests/package/test_package.sh, which builds the package and installs
what it depends on first:
    RUROZI_DEB=build/rurozi-client_1.01_amd64.deb /usr/bin/python3 test_package.py [Class[.method]]
"--list" prints every test's id."""

import configparser
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
sys.path.insert(0, os.path.join(HERE, os.pardir, "e2e"))
from harness import (LOOPBACK, START_TIMEOUT, Client, DemoServer, Process,  # noqa: E402
                     mbpoll, run_tests, tcp_link)

APP_ID = "ru.rurozi.client"
DOC = "usr/share/doc/rurozi-client"
ICON_SIZES = (48, 64, 128, 256)
# Every file of the package; anything more or less is a fault of the
# install rules.
EXPECTED_FILES = {
    "usr/bin/rurozi-client",
    "usr/bin/rurozi-client-menu",
    "usr/bin/rurozi-demo-server",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    "usr/share/man/man1/rurozi-client.1.gz",
    "usr/share/man/man1/rurozi-client-menu.1.gz",
    "usr/share/man/man1/rurozi-demo-server.1.gz",
    f"{DOC}/copyright",
    f"{DOC}/changelog.gz",
    f"{DOC}/README.demo-server.md",
    f"{DOC}/examples/scenario.json",
} | {f"usr/share/icons/hicolor/{size}x{size}/apps/rurozi-client.png" for size in ICON_SIZES}
PROGRAMS = ("usr/bin/rurozi-client", "usr/bin/rurozi-client-menu", "usr/bin/rurozi-demo-server")
# What the window imports and Debian's Qt packages do not bring by
# themselves: the package must name them.
QML_PACKAGES = ("qml-module-qtqml", "qml-module-qtquick2", "qml-module-qtquick-window2",
                "qml-module-qtquick-controls2", "qml-module-qtquick-dialogs",
                "qml-module-qtquick-controls")
# The sample scenario's object with one built-in device, and what its first
# registers hold.
SAMPLE_OBJECT = 1
SAMPLE_REGISTERS = {ref: 100 * ref for ref in range(1, 11)}
QML_LOADED = re.compile(r'importExtension: loaded "([^"]+/qmldir)"')
# The client's --version: "<name> v<version> <dd.mm.yyyy>".
VERSION_LINE = re.compile(r"^(\S+) v(\S+) (\d\d)\.(\d\d)\.(\d{4})$")

DEB = os.environ.get("RUROZI_DEB", "")
root = None  # the package unpacked, set up once for all tests


def setUpModule():
    global root
    if not os.path.isfile(DEB):
        raise RuntimeError(f"RUROZI_DEB must name the built package (got {DEB!r})")
    unpacked = tempfile.TemporaryDirectory(prefix="rurozi-package-")
    unittest.addModuleCleanup(unpacked.cleanup)
    subprocess.run(["dpkg-deb", "-x", DEB, unpacked.name], check=True)
    root = unpacked.name


def path(relative):
    return os.path.join(root, relative)


def run(command, **kwargs):
    """A command's result, its output as text; bounded in time."""
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **kwargs)


def field(name):
    return run(["dpkg-deb", "-f", DEB, name]).stdout.strip()


def client_version():
    """(display name, version, ISO date) from the unpacked client's --version."""
    line = run([path("usr/bin/rurozi-client"), "--version"]).stdout.strip()
    match = VERSION_LINE.match(line)
    if not match:
        raise AssertionError(f"unexpected --version: {line!r}")
    name, version, day, month, year = match.groups()
    return name, version, f"{year}-{month}-{day}"


def depends_names(depends):
    """The package names of a Depends field, each group of alternatives as
    a list: "a (>= 1) | b, c" gives [["a", "b"], ["c"]]."""
    groups = []
    for group in filter(None, (part.strip() for part in depends.split(","))):
        groups.append([re.sub(r"[\s(:].*", "", alternative.strip()) for alternative in group.split("|")])
    return groups


def installed_closure(groups):
    """The installed packages that the dependency groups reach, following
    Depends and Pre-Depends of every installed alternative and what
    installed packages provide."""
    query = run(["dpkg-query", "-W", "-f", "${Package}\t${db:Status-Abbrev}\t${Depends}, ${Pre-Depends}\t${Provides}\n"])
    depends = {}
    providers = {}
    for line in query.stdout.splitlines():
        package, status, package_depends, provides = line.split("\t")
        if not status.startswith("ii"):
            continue
        depends[package] = depends_names(package_depends)
        for provided in depends_names(provides):
            providers.setdefault(provided[0], set()).add(package)
    reached = set()
    pending = [name for group in groups for name in group]
    while pending:
        name = pending.pop()
        for package in ({name} if name in depends else set()) | providers.get(name, set()):
            if package not in reached:
                reached.add(package)
                pending.extend(name for group in depends[package] for name in group)
    return reached


def owner(file_path):
    """The installed package that holds a file."""
    result = run(["dpkg-query", "-S", file_path])
    if result.returncode != 0:
        raise AssertionError(f"no installed package holds {file_path}")
    return result.stdout.split(":", 1)[0]


class Contents(unittest.TestCase):
    """The files of the package and what is in them."""

    def test_every_file_in_place(self):
        found = set()
        for directory, _, files in os.walk(root):
            found.update(os.path.relpath(os.path.join(directory, name), root) for name in files)
        self.assertEqual(found, EXPECTED_FILES)
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertTrue(os.access(path(program), os.X_OK))
        # The launcher's manual page is the client's.
        self.assertEqual(os.readlink(path("usr/share/man/man1/rurozi-client-menu.1.gz")), "rurozi-client.1.gz")

    def test_icons_have_their_folder_size(self):
        for size in ICON_SIZES:
            with self.subTest(size=size), open(path(f"usr/share/icons/hicolor/{size}x{size}/apps/rurozi-client.png"),
                                               "rb") as png:
                header = png.read(24)
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", header[16:24]), (size, size))

    def test_manual_pages_render_and_cover_the_help(self):
        """Each page renders without a warning, and names every environment
        variable and option its program's --help lists, so the two do not
        drift apart."""
        pages = {
            "rurozi-client": (r"^  ([A-Z][A-Z_]+) ", ["--help", "--version"]),
            "rurozi-demo-server": (r"^  (?:-\w, )?(--[a-z-]+)", []),
        }
        for program, (pattern, also) in pages.items():
            with self.subTest(page=program):
                page = path(f"usr/share/man/man1/{program}.1.gz")
                rendered = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                               env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
                self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
                help_text = run([path(f"usr/bin/{program}"), "--help"]).stdout
                names = re.findall(pattern, help_text, re.M) + also
                self.assertGreater(len(names), 2, help_text)
                with gzip.open(page, "rt", encoding="utf-8") as source:
                    text = source.read().replace("\\-", "-")
                for name in names:
                    self.assertIn(name, text)

    def test_example_scenario_is_the_sample(self):
        with open(path(f"{DOC}/examples/scenario.json"), "rb") as installed, \
                open(os.path.join(REPOSITORY, "demo-server", "scenario.json"), "rb") as source:
            self.assertEqual(installed.read(), source.read())


class DebianChecks(unittest.TestCase):
    """What Debian's tools say about the package and its files."""

    def test_control_fields(self):
        self.assertEqual(field("Package"), "rurozi-client")
        self.assertEqual(field("Version"), client_version()[1])
        self.assertEqual(field("Section"), "net")
        self.assertTrue(field("Maintainer"))
        self.assertEqual(field("Homepage"), "")
        depends = {name for group in depends_names(field("Depends")) for name in group}
        # dpkg-shlibdeps' share, and the QML modules named by hand.
        for package in ("libc6", "libqt5core5a", "libqt5websockets5") + QML_PACKAGES:
            with self.subTest(package=package):
                self.assertIn(package, depends)

    def test_lintian_finds_no_errors(self):
        result = run(["lintian", "--display-info", DEB])
        print(f"\nlintian:\n{result.stdout}{result.stderr}", file=sys.stderr)
        self.assertEqual([line for line in result.stdout.splitlines() if line.startswith("E:")], [])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_desktop_entry(self):
        desktop = path(f"usr/share/applications/{APP_ID}.desktop")
        result = run(["desktop-file-validate", desktop])
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(desktop, encoding="utf-8")
        section = entry["Desktop Entry"]
        self.assertEqual(section["Name"], client_version()[0])
        self.assertRegex(section["Comment"], "[А-Яа-я]")
        self.assertIn("Network", section["Categories"].split(";"))
        # The menu starts the launcher of this package, with this icon.
        self.assertEqual(section["Exec"], "rurozi-client-menu")
        self.assertTrue(os.path.isfile(path("usr/share/icons/hicolor/128x128/apps/" + section["Icon"] + ".png")))

    def test_metainfo(self):
        metainfo = path(f"usr/share/metainfo/{APP_ID}.metainfo.xml")
        for command in (["appstreamcli", "validate", "--no-net", metainfo],
                        ["appstreamcli", "validate-tree", "--no-net", root]):
            with self.subTest(command=command[1]):
                result = run(command)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        component = ElementTree.parse(metainfo).getroot()
        _, version, date = client_version()
        releases = [(release.get("version"), release.get("date")) for release in component.iter("release")]
        self.assertEqual(releases, [(version, date)])
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        # The screenshots are the pictures in docs/.
        images = [image.text for image in component.iter("image")]
        self.assertTrue(images)
        for image in images:
            with self.subTest(image=image):
                self.assertTrue(os.path.isfile(os.path.join(REPOSITORY, "docs", os.path.basename(image))))


class UnpackedPrograms(unittest.TestCase):
    """The programs as unpacked from the package, with nothing from the
    build tree: Qt, its QML modules and everything else come from the
    system's packages."""

    # Qt would otherwise look for QML modules and plugins there first.
    SYSTEM_ONLY = {"QML2_IMPORT_PATH": "", "QML_IMPORT_PATH": "", "QT_PLUGIN_PATH": "", "LD_LIBRARY_PATH": ""}

    def start_server(self):
        """The unpacked demo server with the unpacked sample scenario."""
        server = Process("rurozi-demo-server",
                         [path("usr/bin/rurozi-demo-server"), "--address", LOOPBACK, "--port", "0",
                          "--scenario", path(f"{DOC}/examples/scenario.json")],
                         env=self.SYSTEM_ONLY, cleanup=self.addCleanup)
        server.port = int(server.wait_line(r"listening on \S+ port (\d+),", timeout=START_TIMEOUT).group(1))
        return server

    def test_tunnel_with_the_qml_modules_of_the_dependencies(self):
        server = self.start_server()
        client = Client(server.port, SAMPLE_OBJECT, binary=path("usr/bin/rurozi-client"),
                        env=dict(self.SYSTEM_ONLY, QML_IMPORT_TRACE="1"), cleanup=self.addCleanup)
        client.wait_relay()
        self.assertEqual(mbpoll(tcp_link(client), ["-a", "1", "-r", "1", "-c", "10"]), SAMPLE_REGISTERS)

        # Every QML module the window loaded belongs to a package that
        # installing this one brings.
        loaded = sorted({match.group(1) for match in map(QML_LOADED.search, client.lines()) if match})
        self.assertTrue(loaded, "QML_IMPORT_TRACE showed no module")
        brought = installed_closure(depends_names(field("Depends")))
        for qmldir in loaded:
            with self.subTest(qmldir=qmldir):
                self.assertIn(owner(qmldir), brought)

    def test_menu_launcher_works_in_the_data_folder(self):
        """The launcher starts the client in $XDG_DATA_HOME/rurozi-client,
        made if missing, or in ~/.local/share/rurozi-client when the
        variable is unset, empty or relative."""
        server = DemoServer(binary=path("usr/bin/rurozi-demo-server"), cleanup=self.addCleanup)
        rows = [
            ("absolute XDG_DATA_HOME", "{base}/data", "{base}/data/rurozi-client"),
            ("unset XDG_DATA_HOME", None, "{base}/home/.local/share/rurozi-client"),
            ("empty XDG_DATA_HOME", "", "{base}/home/.local/share/rurozi-client"),
            ("relative XDG_DATA_HOME", "data", "{base}/home/.local/share/rurozi-client"),
        ]
        for name, data_home, expected in rows:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="rurozi-launcher-") as base:
                base = os.path.realpath(base)
                os.mkdir(os.path.join(base, "home"))
                env = dict(self.SYSTEM_ONLY, HOME=os.path.join(base, "home"))
                saved = os.environ.pop("XDG_DATA_HOME", None)
                try:
                    if data_home is not None:
                        env["XDG_DATA_HOME"] = data_home.format(base=base)
                    client = Client(server.port, SAMPLE_OBJECT, binary=path("usr/bin/rurozi-client-menu"),
                                    env=env)
                finally:
                    if saved is not None:
                        os.environ["XDG_DATA_HOME"] = saved
                try:
                    # The controller's first record shows the launcher has
                    # become the client (the same process).
                    client.wait_controller(r"^curState ")
                    self.assertEqual(os.path.realpath(f"/proc/{client.pid}/exe"),
                                     os.path.realpath(path("usr/bin/rurozi-client")))
                    self.assertEqual(os.path.realpath(f"/proc/{client.pid}/cwd"), expected.format(base=base))
                finally:
                    client.stop()


if __name__ == "__main__":
    run_tests()
