"""The libraries of the import, the download and the archive are loaded when first used: the
program does not link them, the window at rest has none of them mapped, and an MP3 import, a model
download or a model archive found at start-up, each the first thing the program does, works and
brings in the libraries it needs."""

import os
import re
import subprocess
import tarfile

from desktop import PROGRAM, ProgramTest, main, wait_until
from page import (MODEL_FOLDER, OUTPUT, SPEECH_DIR, TEST_MODELS, ConsoleTest, button, choose_audio_file, main_view,
                  manifest_env, model_server, models_dir, mp3_file, page_text, present, wait_text, write_settings)

# The libraries loaded on first use, by the start of their file names.
IMPORT_LIBRARIES = ("libavformat.so", "libavcodec.so", "libavutil.so")
DOWNLOAD_LIBRARIES = ("libcurl.so", "libcrypto.so")
ARCHIVE_LIBRARIES = ("libarchive.so",)
ON_DEMAND = IMPORT_LIBRARIES + DOWNLOAD_LIBRARIES + ARCHIVE_LIBRARIES
# FFmpeg's libavformat needs libcrypto as well, so an import may bring in the download's digest.
BUT_THE_DIGEST = tuple(prefix for prefix in ON_DEMAND if prefix != "libcrypto.so")


def loaded(pid, prefixes):
    """The prefixes of which the process has a library mapped."""
    with open(f"/proc/{pid}/maps") as maps:
        names = {os.path.basename(line.split(None, 5)[5].strip()) for line in maps if len(line.split(None, 5)) == 6}
    return sorted(prefix for prefix in prefixes if any(name.startswith(prefix) for name in names))


class Linking(ProgramTest):
    def test_the_program_does_not_link_the_libraries_it_loads_on_first_use(self):
        shown = subprocess.run(["readelf", "-d", PROGRAM], capture_output=True, text=True, timeout=30).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", shown)
        self.assertTrue(needed, shown)
        self.assertEqual([name for name in needed if name.startswith(ON_DEMAND)], [])


class FirstImport(ConsoleTest):
    def test_at_rest_none_is_loaded_and_an_mp3_import_as_the_first_action_loads_the_decoder_and_works(self):
        memo = mp3_file(self.folders.home, "memo.mp3", 6)
        program = self.start()
        driver = main_view(program, warmed=True)
        self.assertEqual(loaded(program.pid(), ON_DEMAND), [])

        button(driver, "Import audio").click()
        choose_audio_file(program, memo)
        button(driver, "Transcribe file").click()
        text = wait_text(driver, OUTPUT, lambda shown: shown and not shown.startswith("Finish recording"), 60)
        self.assertFalse(text.startswith("Error:"), text)
        self.assertIn("ab", text)   # What the test model hears in the noise bursts.
        self.assertEqual(loaded(program.pid(), BUT_THE_DIGEST), sorted(IMPORT_LIBRARIES))


class FirstDownload(ProgramTest):
    def setUp(self):
        super().setUp()
        write_settings(self.folders)
        self.served = model_server(self)

    def test_before_the_download_none_is_loaded_and_the_download_loads_the_client_and_the_archive_reader(self):
        program = self.start(extra_env=manifest_env(self.served))
        driver = program.driver
        download = button(driver, "Download Models", 30)
        self.assertEqual(loaded(program.pid(), ON_DEMAND), [])
        download.click()
        self.assertTrue(wait_until(lambda: not present(driver, "[data-testid='model-download-overlay']"), 60),
                        page_text(driver))
        self.assertTrue(os.path.exists(os.path.join(models_dir(self.folders), MODEL_FOLDER, "tokens.txt")))
        main_view(program, warmed=True)
        self.assertEqual(loaded(program.pid(), ON_DEMAND), sorted(DOWNLOAD_LIBRARIES + ARCHIVE_LIBRARIES))


class ArchiveAtStart(ProgramTest):
    def setUp(self):
        super().setUp()
        write_settings(self.folders)
        target = models_dir(self.folders)
        os.makedirs(target)
        with tarfile.open(os.path.join(target, MODEL_FOLDER + ".tar.bz2"), "w:bz2") as tar:
            tar.add(os.path.join(TEST_MODELS, MODEL_FOLDER), arcname=MODEL_FOLDER)
        with open(os.path.join(SPEECH_DIR, "silero_vad.onnx"), "rb") as source, \
                open(os.path.join(target, "silero_vad.onnx"), "wb") as copy:
            copy.write(source.read())

    def test_a_model_archive_found_at_start_is_unpacked_and_only_the_archive_reader_is_loaded(self):
        program = self.start()
        # The warm-up unpacks the archive and loads the model. The page asked for the models before
        # that and was told they need a download: the card goes once the warm-up has loaded them.
        tokens = os.path.join(models_dir(self.folders), MODEL_FOLDER, "tokens.txt")
        self.assertTrue(wait_until(lambda: os.path.exists(tokens), 60), program.output())
        self.assertTrue(wait_until(lambda: "Sherpa warm-up complete" in program.output(), 60), program.output())
        main_view(program, 30)
        self.assertEqual(loaded(program.pid(), ON_DEMAND), sorted(ARCHIVE_LIBRARIES))


if __name__ == "__main__":
    main()
