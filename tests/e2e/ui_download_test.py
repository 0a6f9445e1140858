"""The model-download overlay against the local HTTPS server of the test fixtures."""

import os
import shutil

from desktop import ProgramTest, main, wait_until
from page import (MODEL_FOLDER, TEST_MODELS, Console, body_data, button, main_view, manifest_env, model_server, models_dir,
                  page_text, present, wait_models_in_place, write_settings)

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

if __name__ == "__main__":
    main()
