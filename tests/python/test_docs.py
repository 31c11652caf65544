"""The guides' figures and names against the headers and the library: buffer
limits, result codes, install folders, the worked example's plug-in folder
and push, and every call the guides name."""

import os
import re
import unittest
import uuid

import orva

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def read(*path):
    with open(os.path.join(ROOT, *path), encoding="utf-8") as f:
        return f.read()


GUIDES = {name: read("docs", name) for name in ("host-guide.md", "plugin-guide.md")}
HOST_GUIDE = GUIDES["host-guide.md"]
# The C interface: orva_client.h and the headers it includes.
C_HEADERS = (("Platform", "MediaClientC", "orva_client.h"),
             ("Platform", "MediaClientC", "orva_common.h"),
             ("Platform", "MediaClientC", "orva_unit.h"))
C_HEADER = "\n".join(read(*path) for path in C_HEADERS)
RESULT_CODES = read("Platform", "MediaClient", "ResultCodes.h")
PUBLIC_HEADERS = "\n".join(
    read(*path) for path in (
        ("Platform", "MediaClient", "LiveMediaClient.h"),
        ("Platform", "MediaClient", "LiveMediaClientObserver.h"),
        ("Platform", "MediaClient", "MediaClient.h"),
        ("Platform", "MediaClient", "Stream.h"),
        ("Platform", "MediaClient", "StreamAllocator.h"),
        ("Platform", "MediaClient", "StreamFigures.h"),
        ("Platform", "MediaClient", "VideoStreamInfo.h"),
        ("Platform", "MediaClient", "Descriptors.h"),
        ("Platform", "MediaClient", "ResultCodes.h"),
        ("Platform", "Services", "Plugin.h"),
        ("Platform", "Services", "Guid.h"),
        ("Platform", "Services", "ResultString.h"),
        *C_HEADERS,
        ("plugins", "FFmpegDecoder", "CodecIds.h"),
        # The CMake targets and the Python module the guides name.
        ("cmake", "Package.cmake"),
        ("cmake", "OrvaLiveMediaClientConfig.cmake.in"),
        ("python", "orva", "__init__.py"),
        ("python", "orva", "_capi.py"),
        ("python", "orva", "_client.py"),
        ("python", "orva", "_constants.py"),
        ("python", "orva", "_errors.py"),
        ("python", "orva", "_library.py"),
        ("python", "orva", "_units.py"),
        ("python", "orva", "annexb.py"),
        ("python", "orva", "av.py"),
    ) if os.path.exists(os.path.join(ROOT, *path)))


def section(text, title):
    """The text of the `## title` section."""
    start = text.index("\n## " + title)
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


class DocsTest(unittest.TestCase):
    def test_buffer_limits_are_the_librarys(self):
        camera = orva.StreamId(uuid.UUID(int=0xD0C5))
        with orva.Client() as client:
            client.start()
            client.want(video=[camera], audio=[camera])
            video, audio = client.room(camera, orva.VIDEO)[1], client.room(camera, orva.AUDIO)[1]
        said = re.findall(r"(\d+) video or (\d+) audio units", HOST_GUIDE)
        said += re.findall(r"\((\d+) pictures, (\d+) audio units", HOST_GUIDE)
        said += re.findall(r"limit: (\d+) for\s*\*?\s*video, (\d+) for audio", C_HEADER)
        said += re.findall(r"@p limit \((\d+) for video, (\d+)\s*///\s*for audio\)",
                           read("Platform", "MediaClient", "LiveMediaClient.h"))
        self.assertGreaterEqual(len(said), 4)
        for pair in said:
            self.assertEqual((int(pair[0]), int(pair[1])), (video, audio))

    def test_result_codes_of_the_guide_are_the_headers(self):
        cpp = {int(v) for v in re.findall(r"constexpr int kResult\w+ = (\d+);", RESULT_CODES)}
        c = {name: int(v) for name, v in re.findall(r"#define ORVA_RESULT_(\w+) (\d+)", C_HEADER)}
        python = {n[len("RESULT_"):]: getattr(orva, n) for n in orva.__all__
                  if n.startswith("RESULT_")}
        self.assertEqual(c, python, "the C and Python result constants differ")
        self.assertEqual(set(c.values()), cpp, "the C and C++ result codes differ")
        table = section(HOST_GUIDE, "Result codes")
        rows = [int(code) for code in re.findall(r"^\| (\d+) \|", table, re.M)]
        self.assertGreater(len(rows), 10)
        for code in rows:
            self.assertIn(code, cpp, f"the guide's code {code}")
            self.assertNotEqual(orva.result_string(code), "Unknown result", code)

    def test_install_folders_are_cmakes(self):
        cmake = read("CMakeLists.txt")
        self.assertIn("set(ORVA_INSTALL_PLUGINDIR_DEFAULT ${CMAKE_INSTALL_LIBDIR}/orva/plugins)",
                      cmake)
        self.assertIn("set(ORVA_INSTALL_PLUGINDIR_DEFAULT ${CMAKE_INSTALL_BINDIR}/plugins)", cmake)
        self.assertIn("| decoder plug-ins | `lib/orva/plugins/` (`bin/plugins/` on Windows) |",
                      HOST_GUIDE)
        self.assertIn("${CMAKE_INSTALL_LIBDIR}/orva/python", read("cmake", "Python.cmake"))
        self.assertIn("`lib/orva/python`", HOST_GUIDE)

    def test_the_worked_example_takes_the_packages_plugin_folder_and_waits(self):
        example = section(HOST_GUIDE, "Worked example")
        self.assertNotRegex(example, r'SetPluginDir\(L?"', "a plug-in folder written in")
        self.assertIn("ORVA_PLUGIN_DIR", example)
        self.assertIn("OrvaLiveMediaClient_PLUGIN_DIR", HOST_GUIDE)
        self.assertIn("PushStreamWait(unit", example)
        self.assertIn("ReadVideoStreamInfo(unit", example)

    def test_every_call_the_guides_name_exists(self):
        own = {"ReceiveAccessUnit", "Heap", "Viewer", "GrayDecoder", "OrvaPluginModule",
               "LiveMediaClientImpl"}
        for name, text in GUIDES.items():
            names = set(re.findall(r"`((?:Orva::)?[A-Z][A-Za-z0-9]+)(?:\(\))?`", text))
            names |= set(re.findall(r"`(orva_[a-z0-9_]+)(?:\(\))?`", text))
            missing = [found for found in sorted(names - own)
                       if not found.split("::")[-1].isupper() and not re.search(
                           r"\b%s\b" % re.escape(found.split("::")[-1]), PUBLIC_HEADERS)]
            self.assertEqual(missing, [], f"{name} names what no public header has")


if __name__ == "__main__":
    unittest.main()
