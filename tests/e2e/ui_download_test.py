"""The model-download overlay against the local HTTPS server of the test fixtures."""

import os

from desktop import ProgramTest, main, wait_until
from page import (MODEL_FOLDER, button, main_view, manifest_env, model_server, models_dir, page_text, present, wait_text,
                  write_settings)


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
        # The overlay follows the native steps and goes when the models are in place.
        self.assertTrue(wait_until(lambda: not present(driver, "[data-testid='model-download-overlay']"), 60),
                        page_text(driver))
        placed = os.path.join(models_dir(self.folders), MODEL_FOLDER)
        for name in ("encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"):
            self.assertTrue(os.path.exists(os.path.join(placed, name)), name)
        main_view(program)
        self.assertEqual(wait_text(driver, "#recordButton", lambda text: text == "Start Recording", 60), "Start Recording")
        self.assertEqual(program.invoke("models_need_download"), ("ok", False))


if __name__ == "__main__":
    main()
