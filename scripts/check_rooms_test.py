"""The README's architecture table against the tree: the real tree keeps to it, and the checker
names the file and include (or target and link) of every call the table does not allow."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_rooms  # noqa: E402

ROOT = os.path.dirname(HERE)

# A small house: a ground floor, a core with a sub-folder row of its own, a room with a sub-folder
# reached by name, and a top that may call everything.
README = """\
| folder | owns | may call |
|---|---|---|
| `src/common/` | helpers | — |
| `src/logging/` | the log | common |
| `src/shell/` | the core | platform (its interfaces) |
| `src/platform/` | interfaces; `linux/` their implementations | — |
| `src/shell/gtk/` | the shell on GTK | shell, platform |
| `src/speech/` | the engine; `models/` model files | shell |
| `src/download/` | the download | shell, `speech/models` |
| `src/main/` | the entry | everything |
| `frontend/` | the page | the bridge only |
"""

FOLDERS = ["common", "logging", "shell", "shell/gtk", "platform", "platform/linux", "speech", "speech/models",
           "download", "main"]


def check(files, readme=README, links=None):
    """The checker's problems for a tree of FOLDERS plus files ({path below src: text})."""
    with tempfile.TemporaryDirectory() as src:
        for folder in FOLDERS:
            os.makedirs(os.path.join(src, folder))
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
            with open(os.path.join(src, path), "w", encoding="utf-8") as f:
                f.write(text)
        return check_rooms.check(readme, src, links)


def include(path):
    return f'#include "{path}"\n'


class IncludesTest(unittest.TestCase):
    # (file, its text, the problem expected or None)
    CASES = [
        ("shell/app.h", include("platform/facilities.h"), None),
        ("shell/app.h", include("shell/folders.h") + include("common/result.h") + include("logging/log.h"), None),
        ("platform/linux/window.h", include("shell/app.h"),
         'src/platform/linux/window.h: #include "shell/app.h": the row src/platform/ may not call src/shell/'),
        ("platform/linux/window.cpp", include("platform/facilities.h"), None),   # Its row's own folder.
        # The ground floor is below the rooms: common calls nothing, logging only common.
        ("common/text.h", include("logging/log.h"),
         'src/common/text.h: #include "logging/log.h": the row src/common/ may not call src/logging/'),
        ("logging/log.cpp", include("common/text.h"), None),
        # A folder with a row of its own is not reached through its parent's name...
        ("speech/engine.cpp", include("shell/gtk/window.h"),
         'src/speech/engine.cpp: #include "shell/gtk/window.h": the row src/speech/ may not call src/shell/gtk/'),
        ("shell/app.cpp", include("shell/gtk/window.h"),
         'src/shell/app.cpp: #include "shell/gtk/window.h": the row src/shell/ may not call src/shell/gtk/'),
        ("shell/gtk/window.cpp", include("shell/bridge.h") + include("platform/linux/ui.h"), None),
        # ...and a sub-folder named in the column is all of its parent that is reached.
        ("download/install.cpp", include("speech/models/files.h"), None),
        ("download/install.cpp", include("speech/progress.h"),
         'src/download/install.cpp: #include "speech/progress.h": the row src/download/ may not call src/speech/'),
        ("speech/models/discovery.cpp", include("speech/progress.h"), None),
        ("main/run.cpp", include("shell/gtk/window.h") + include("download/install.h"), None),
        # Angle brackets count too; system headers, libraries and fixtures are not rooms.
        ("platform/shortcut.cpp", "#include <shell/app.h>\n",
         'src/platform/shortcut.cpp: #include "shell/app.h": the row src/platform/ may not call src/shell/'),
        ("platform/shortcut.cpp", "#include <linux/input.h>\n#include <fmt/format.h>\n" + include("fixtures/a.h"), None),
        # A commented-out include is no include; a test source may use whatever it tests with.
        ("platform/shortcut.cpp", '// #include "shell/app.h"\n', None),
        ("platform/shortcut_test.cpp", include("shell/app.h"), None),
    ]

    def test_each_include_is_held_to_its_rows_column(self):
        for path, text, expected in self.CASES:
            with self.subTest(path=path, text=text):
                self.assertEqual(check({path: text}), [expected] if expected else [])

    def test_every_offending_include_is_named(self):
        problems = check({"platform/a.h": include("shell/app.h") + include("speech/b.h") + include("common/c.h")})
        self.assertEqual(len(problems), 2, problems)
        self.assertIn('#include "shell/app.h"', problems[0])
        self.assertIn('#include "speech/b.h"', problems[1])

    def test_the_table_and_the_folders_agree(self):
        self.assertEqual(check({"hotkeys/manager.cpp": ""}),
                         ["src/hotkeys/: holds sources but has no row in the README's table"])
        readme = README + "| `src/history/` | the history | shell |\n"
        self.assertEqual(check({}, readme=readme), ["src/history/: a row of the README's table, but no such folder"])


class LinksTest(unittest.TestCase):
    LINKS = "\n".join([
        "quill_common\tcommon\tfmt::fmt",
        "quill_logging\tlogging\tquill_common;quill_warnings",
        "quill_platform\tplatform\tquill_common",
        "quill_platform_linux\tplatform/linux\tquill_platform;quill_logging;PkgConfig::GTK",
        "quill_shell_core\tshell\tquill_common;quill_logging;quill_platform",
        "quill_shell_gtk\tshell/gtk\tquill_shell_core;quill_platform_linux",
        "quill_progress\tspeech\tquill_shell_core",
        "quill_models\tspeech/models\tquill_shell_core;$<LINK_ONLY:quill_progress>",
        "quill_download\tdownload\tquill_shell_core;quill_models",
        "program\tmain\tquill_shell_gtk;quill_download",
    ]) + "\n"

    def test_links_that_keep_to_the_table_pass(self):
        self.assertEqual(check({}, links=self.LINKS), [])

    def test_a_link_the_table_does_not_allow_is_named(self):
        cases = [
            ("quill_platform_linux\tplatform/linux\tquill_platform;quill_shell_core",
             "target quill_platform_linux (src/platform/linux/) links quill_shell_core (src/shell/): "
             "the row src/platform/ may not call it"),
            ("quill_download\tdownload\tquill_models;quill_progress",
             "target quill_download (src/download/) links quill_progress (src/speech/): "
             "the row src/download/ may not call it"),
            ("quill_shell_core\tshell\t$<LINK_ONLY:quill_shell_gtk>",
             "target quill_shell_core (src/shell/) links quill_shell_gtk (src/shell/gtk/): "
             "the row src/shell/ may not call it"),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                name = line.split("\t")[0]
                links = "".join(l + "\n" for l in self.LINKS.splitlines() if not l.startswith(name + "\t")) + line + "\n"
                self.assertEqual(check({}, links=links), [expected])


class TheTreeTest(unittest.TestCase):
    def test_the_sources_and_libraries_keep_to_the_readme(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        links_path = os.environ.get("QUILL_ROOM_LINKS")
        links = None
        if links_path:
            with open(links_path, encoding="utf-8") as f:
                links = f.read()
            self.assertIn("quill_shell_core\tshell\t", links)   # The build's list is read, not empty.
        table = check_rooms.read_table(readme)
        self.assertIn(("shell", "gtk"), table)
        self.assertEqual(table[("main",)], check_rooms.EVERYTHING)
        problems = check_rooms.check(readme, os.path.join(ROOT, "src"), links)
        self.assertEqual(problems, [], "\n" + "\n".join(problems))


if __name__ == "__main__":
    unittest.main()
