"""The model-download overlay against the local HTTPS server of the test fixtures."""

import os
import shutil

from desktop import ProgramTest, main, wait_until
from page import (MODEL_FOLDER, SPEECH_DIR, TEST_MODELS, Console, body_data, button, main_view, manifest_env, model_server,
                  models_dir, page_text, present, wait_models_in_place, wait_page_text, wait_text, write_settings)

OVERLAY = "[data-testid='model-download-overlay']"


class ModelDownload(ProgramTest):
    def setUp(self):
        super().setUp()
        write_settings(self.folders)
        self.served = model_server(self)

    def test_the_overlay_downloads_the_models_and_the_recorder_gets_ready(self):
        program = self.start(extra_env=manifest_env(self.served))
        driver = program.driver
        download = button(driver, "Download Models", 30)
        self.assertIn("~465 MB", page_text(driver))
        program.screenshot("ui-download-overlay.png")
        download.click()
        wait_models_in_place(program)
        placed = os.path.join(models_dir(self.folders), MODEL_FOLDER)
        for name in ("encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"):
            self.assertTrue(os.path.exists(os.path.join(placed, name)), name)
        main_view(program, warmed=True)

    def test_a_missing_voice_activity_model_keeps_the_card_after_the_warm_up_and_its_download_brings_it(self):
        # As a download killed during the detector's file leaves it: the recognizer in place, no detector.
        shutil.copytree(os.path.join(TEST_MODELS, MODEL_FOLDER), os.path.join(models_dir(self.folders), MODEL_FOLDER))
        program = self.start(extra_env=manifest_env(self.served))
        driver = program.driver
        # The warm-up loads the recognizer; the detector is still missing, so the card stays.
        self.assertTrue(wait_until(lambda: body_data(driver, "warmupState") == "ready", 60), page_text(driver))
        self.assertEqual(program.invoke("models_need_download"), ("ok", True))
        # The page asks again once warmed up; a later command's answer comes after that question's.
        self.assertEqual(program.invoke("get_hotkey_status")[0], "ok")
        self.assertTrue(present(driver, OVERLAY), page_text(driver))
        button(driver, "Download Models", 10).click()
        wait_models_in_place(program)
        self.assertTrue(os.path.exists(os.path.join(models_dir(self.folders), "silero_vad", "silero_vad.onnx")))
        main_view(program, warmed=True)

    def install_folder_opener(self):
        """Makes a script the default handler of folders; it writes each address it gets as a line
        of the returned file."""
        opened = os.path.join(self.folders.root, "opened.txt")
        handler = os.path.join(self.folders.root, "folder-opener.sh")
        with open(handler, "w") as script:
            script.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(handler, 0o755)
        os.makedirs(os.path.join(self.folders.data, "applications"), exist_ok=True)
        with open(os.path.join(self.folders.data, "applications", "quill-test-files.desktop"), "w") as entry:
            entry.write(f"[Desktop Entry]\nType=Application\nName=Files\nExec={handler} %u\nMimeType=inode/directory;\n")
        with open(os.path.join(self.folders.config, "mimeapps.list"), "w") as defaults:
            defaults.write("[Default Applications]\ninode/directory=quill-test-files.desktop\n")
        return opened

    def test_a_refused_certificate_is_named_and_check_again_finds_the_files_placed_by_hand(self):
        opened = self.install_folder_opener()
        # The server's certificate is signed by the test CA, which the program is not told to trust.
        program = self.start(extra_env={"QUILLOTRANE_MANIFEST_URL": self.served["manifest_url"]})
        driver = program.driver
        button(driver, "Download Models", 30).click()
        wait_page_text(driver, "SSL certificate problem: unable to get local issuer certificate", 30)
        self.assertIn("error sending request for url (" + self.served["manifest_url"] + ")", page_text(driver))
        folder = models_dir(self.folders)
        wait_text(driver, "[data-testid='models-folder']", lambda text: text == folder)
        program.screenshot("ui-download-by-hand.png")

        button(driver, "Open Folder").click()
        self.assertTrue(wait_until(lambda: os.path.exists(opened), 15), page_text(driver))
        with open(opened) as lines:
            # The handler gets the folder as its desktop entry asks: a local file as its path.
            self.assertEqual(lines.read().split(), [folder])

        button(driver, "Check Again").click()
        wait_page_text(driver, "The models are not complete in this folder yet.", 60)
        self.assertTrue(present(driver, OVERLAY))

        # Copied in by hand, as from a USB stick: the archive as published and the detector.
        served_models = os.path.join(os.path.dirname(self.served["ca_bundle"]), "root", "models")
        shutil.copy(os.path.join(served_models, MODEL_FOLDER + ".tar.bz2"), folder)
        shutil.copy(os.path.join(served_models, "silero_vad.onnx"), folder)
        button(driver, "Check Again").click()
        wait_models_in_place(program)
        self.assertTrue(os.path.exists(os.path.join(folder, MODEL_FOLDER, "encoder.int8.onnx")))
        main_view(program, warmed=True)

    def test_a_name_that_does_not_resolve_is_named_in_the_card(self):
        # A label past 63 characters: the resolver refuses it without asking any server.
        host = "n" * 64 + ".invalid"
        program = self.start(extra_env={"QUILLOTRANE_MANIFEST_URL": f"https://{host}/manifest.json"})
        button(program.driver, "Download Models", 30).click()
        wait_page_text(program.driver, f"Could not resolve host: {host}", 30)
        self.assertTrue(present(program.driver, "[data-testid='hand-placement']"))

    def test_a_partial_or_damaged_model_folder_gets_the_download_which_completes_or_replaces_it(self):
        placed = os.path.join(models_dir(self.folders), MODEL_FOLDER)
        original = os.path.join(TEST_MODELS, MODEL_FOLDER, "encoder.int8.onnx")
        for damage in ("encoder missing", "encoder cut short"):
            with self.subTest(damage):
                shutil.rmtree(models_dir(self.folders), ignore_errors=True)
                shutil.copytree(os.path.join(TEST_MODELS, MODEL_FOLDER), placed)
                shutil.copy(os.path.join(SPEECH_DIR, "silero_vad.onnx"), models_dir(self.folders))
                encoder = os.path.join(placed, "encoder.int8.onnx")
                if damage == "encoder missing":
                    os.remove(encoder)
                else:
                    os.truncate(encoder, os.path.getsize(encoder) // 2)
                program = self.start(extra_env=manifest_env(self.served))
                driver = program.driver
                # The warm-up finds nothing complete, or fails to load what is there: either way the card offers the download.
                self.assertTrue(wait_until(lambda: body_data(driver, "warmupState") == "error", 60), page_text(driver))
                button(driver, "Download Models", 30).click()
                wait_models_in_place(program)
                with open(encoder, "rb") as got, open(original, "rb") as wanted:
                    self.assertEqual(got.read(), wanted.read())
                main_view(program, warmed=True)
                program.stop()


if __name__ == "__main__":
    main()
