"""kill -9 (and SIGTERM) of the real program in the middle of its work, each followed by a clean
restart: during a recording, during a model download and during history writes. After each, the history database
passes SQLite's integrity check, a partly downloaded file is not taken for a model, a killed
recording's file is gone, and the next run works: it records, downloads or saves again."""

import glob
import hashlib
import os
import signal
import subprocess
import sys

from desktop import IDENTIFIER, ProgramTest, main, wait_until
from page import (MODEL_FOLDER, Console, button, dictate_with_button, install_models, main_view, manifest_env, model_server,
                  models_dir, page_text, play_into_microphone, speech_wav, wait_models_in_place, write_settings)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import make_manifest  # noqa: E402

# The voice-activity model sent in 16 KiB pieces this many milliseconds apart: a download of some
# seconds, long enough to be killed in the middle.
SLOW_PIECE_MS = 100


def kill_9(program):
    os.kill(program.pid(), signal.SIGKILL)
    program.process.wait(10)
    program.stop()


def integrity(database):
    checked = subprocess.run(["sqlite3", database, "PRAGMA integrity_check;"], capture_output=True, text=True, timeout=30)
    return checked.stdout.strip() + checked.stderr.strip()


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class KilledProgram(ProgramTest):
    def setUp(self):
        super().setUp()
        write_settings(self.folders)
        self.database = os.path.join(self.folders.data, IDENTIFIER, "transcription_history.db")

    def recordings_left(self):
        return glob.glob(os.path.join(self.folders.root, "**", "glimmer_recording_*.wav"), recursive=True)

    def kill_during_a_recording(self):
        install_models(self.folders)
        program = self.start()
        main_view(program, 60)
        self.assertEqual(program.invoke("save_transcription_entry", {"text": "kept through the kill"})[0], "ok")
        Console(program).record()
        player = play_into_microphone(speech_wav(self.folders.root))
        self.addCleanup(player.kill)
        self.assertTrue(wait_until(lambda: any(os.path.getsize(f) > 44 for f in self.recordings_left()), 15),
                        "the recording wrote no audio")
        kill_9(program)
        player.wait(30)
        return self.start(), self.recordings_left()

    def test_a_kill_during_a_recording_leaves_the_history_intact_and_the_next_dictation_works(self):
        again, killed_files = self.kill_during_a_recording()
        self.assertEqual(integrity(self.database), "ok")
        main_view(again, 60)
        # The killed run's file goes at the start, so no old audio piles up for the next run.
        self.assertTrue(wait_until(lambda: not set(killed_files) & set(self.recordings_left()), 10), killed_files)
        self.assertEqual(again.invoke("is_recording"), ("ok", False))
        text = dictate_with_button(again, self.folders.root)
        self.assertIn("ab", text)
        status, entries = again.invoke("get_transcription_history", {"limit": None})
        self.assertEqual([entry["text"] for entry in entries][-1], "kept through the kill")
        self.assertEqual(integrity(self.database), "ok")

    def start_a_slow_download(self):
        """Starts a download whose voice-activity model comes slowly and waits until part of it is on
        disk; returns the server, the slow manifest, the program, the downloads folder and the
        partial files' finder."""
        served = model_server(self)
        # The same files, the voice-activity model sent slowly, under a manifest of their own.
        root = os.path.join(os.path.dirname(served["ca_bundle"]), "root")
        slow = make_manifest.build_manifest(os.path.join(root, "models"), f"{served['base']}/slow/{SLOW_PIECE_MS}/models")
        make_manifest.write_manifest(slow, os.path.join(root, "slow-manifest.json"))
        program = self.start(extra_env=dict(manifest_env(served), QUILLOTRANE_MANIFEST_URL=served["base"] + "/slow-manifest.json"))
        button(program.driver, "Download Models", 30).click()
        downloads = os.path.join(models_dir(self.folders), "downloads")
        partial = lambda: [f for f in glob.glob(os.path.join(downloads, "*silero*")) if os.path.getsize(f) > 64 * 1024]
        self.assertTrue(wait_until(partial, 60), f"no partial download appeared:\n{page_text(program.driver)}")
        return served, slow, program, downloads, partial

    def test_a_kill_during_a_download_is_not_taken_for_a_model_and_the_next_download_completes(self):
        served, slow, program, _, _ = self.start_a_slow_download()
        kill_9(program)

        again = self.start(extra_env=manifest_env(served))
        self.assertEqual(again.invoke("models_need_download"), ("ok", True))
        vad = glob.glob(os.path.join(models_dir(self.folders), "**", "silero_vad.onnx"), recursive=True)
        self.assertEqual([path for path in vad if "downloads" not in path], [])
        button(again.driver, "Download Models", 30).click()
        wait_models_in_place(again)
        main_view(again, 60, warmed=True)
        placed = os.path.join(models_dir(self.folders), "silero_vad", "silero_vad.onnx")
        self.assertEqual(sha256_of(placed), slow["models"]["vad"]["files"][0]["sha256"])
        self.assertTrue(os.path.isdir(os.path.join(models_dir(self.folders), MODEL_FOLDER)))
        self.assertEqual(again.invoke("models_need_download"), ("ok", False))

    def test_a_download_ended_by_sigterm_leaves_a_partial_file_that_the_next_start_removes(self):
        served, _, program, downloads, partial = self.start_a_slow_download()
        left = partial()
        os.kill(program.pid(), signal.SIGTERM)
        program.process.wait(30)
        program.stop()

        again = self.start(extra_env=manifest_env(served))
        button(again.driver, "Download Models", 30)
        self.assertTrue(wait_until(lambda: not os.listdir(downloads), 30), os.listdir(downloads))
        with open(self.folders.log_file(), errors="replace") as log:
            text = log.read()
        for path in left:
            self.assertIn(f"Removed the unfinished download {path} that an earlier run left", text)
        self.assertEqual(again.invoke("models_need_download"), ("ok", True))

    def test_a_kill_during_history_writes_leaves_a_sound_database_and_saving_goes_on(self):
        install_models(self.folders)
        program = self.start()
        main_view(program, 60)
        self.assertEqual(program.invoke("save_transcription_entry", {"text": "the first entry"})[0], "ok")
        # Many writes in flight from the page, not awaited; the kill lands among them.
        program.driver.execute_script("""
            window.__saved = 0;
            for (let i = 0; i < 400; i++)
              window.__QUILL_IPC__.invoke('save_transcription_entry', { text: 'entry ' + i + ' ' + 'x'.repeat(500) })
                .then(() => { window.__saved++; });""")
        self.assertTrue(wait_until(lambda: program.driver.execute_script("return window.__saved") > 20, 30))
        kill_9(program)
        self.assertEqual(integrity(self.database), "ok")

        again = self.start()
        main_view(again, 60)
        status, entries = again.invoke("get_transcription_history", {"limit": None})
        self.assertEqual(status, "ok", entries)
        self.assertEqual(entries[-1]["text"], "the first entry")
        self.assertEqual(again.invoke("save_transcription_entry", {"text": "after the kill"})[0], "ok")
        self.assertEqual(again.invoke("get_transcription_history", {"limit": 1})[1][0]["text"], "after the kill")
        self.assertEqual(integrity(self.database), "ok")


if __name__ == "__main__":
    main()
