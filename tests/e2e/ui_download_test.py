"""The model-download overlay against the local HTTPS server of the test fixtures."""

import json
import os
import shutil
import signal
import subprocess
import tempfile


from desktop import ProgramTest, main, wait_until
from page import MODEL_FOLDER, SPEECH_DIR, TEST_MODELS, button, main_view, models_dir, page_text, present, wait_text, write_settings

HERE = os.path.dirname(os.path.abspath(__file__))
HTTPS_SERVER = os.path.join(HERE, "..", "fixtures", "https_server.py")


class ModelDownload(ProgramTest):
    def setUp(self):
        super().setUp()
        write_settings(self.folders)
        state = tempfile.mkdtemp(prefix="quill-https-")
        self.addCleanup(shutil.rmtree, state, True)
        self.server = subprocess.Popen(["/usr/bin/python3", HTTPS_SERVER, "--state", state, "--models",
                                        os.path.join(TEST_MODELS, MODEL_FOLDER), os.path.join(SPEECH_DIR, "silero_vad.onnx"),
                                        "--lifetime", "300"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_server)
        ready = os.path.join(state, "ready.json")
        self.assertTrue(wait_until(lambda: os.path.exists(ready), 30), "the HTTPS server did not start")
        with open(ready) as text:
            self.served = json.load(text)

    def stop_server(self):
        if self.server.poll() is None:
            os.kill(self.server.pid, signal.SIGTERM)
            self.server.wait(10)

    def test_the_overlay_downloads_the_models_and_the_recorder_gets_ready(self):
        program = self.start(extra_env={"QUILLOTRANE_MANIFEST_URL": self.served["manifest_url"],
                                        "QUILLOTRANE_CA_BUNDLE": self.served["ca_bundle"]})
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
