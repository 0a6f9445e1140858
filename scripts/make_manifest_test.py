"""The release side's manifest writer: digests and sizes as sha256sum and the file system see them,
the program's file placement, and a clear refusal (no manifest written) for a folder or an address
that would give users a download that fails."""

import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "make_manifest.py")
MODEL_DIR = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"
ARCHIVE = MODEL_DIR + ".tar.bz2"


def write_archive(folder, top=MODEL_DIR, files=("tokens.txt", "encoder.int8.onnx")):
    staging = tempfile.mkdtemp(dir=folder)
    for name in files:
        path = os.path.join(staging, top, name) if top else os.path.join(staging, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(3000) + name.encode())
    with tarfile.open(os.path.join(folder, ARCHIVE), "w:bz2") as tar:
        for entry in sorted(os.listdir(staging)):
            tar.add(os.path.join(staging, entry), arcname=entry)
    shutil.rmtree(staging)


def write_vad(folder):
    with open(os.path.join(folder, "silero_vad.onnx"), "wb") as f:
        f.write(os.urandom(5000))


def run(folder, base_url, *extra):
    return subprocess.run([sys.executable, SCRIPT, folder, "--base-url", base_url, *extra],
                          capture_output=True, text=True, timeout=60)


def sha256sum(path):
    return subprocess.run(["sha256sum", path], capture_output=True, text=True, check=True).stdout.split()[0]


class MakeManifest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quill-manifest-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_a_folder_of_model_files_gives_a_manifest_with_their_digests_sizes_and_places(self):
        write_archive(self.folder)
        write_vad(self.folder)
        done = run(self.folder, "https://models.example.test/quill/v3/")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.folder, "manifest.json")) as f:
            manifest = json.load(f)
        self.assertEqual(manifest["schema_version"], 1)
        self.assertEqual(manifest["base_url"], "https://models.example.test/quill/v3")
        files = {kind: manifest["models"][kind]["files"] for kind in ("transcription", "vad")}
        self.assertEqual([f["name"] for f in files["transcription"]], [ARCHIVE])
        self.assertEqual([f["name"] for f in files["vad"]], ["silero_vad.onnx"])
        for entry in files["transcription"] + files["vad"]:
            path = os.path.join(self.folder, entry["path"])
            self.assertEqual(entry["sha256"], sha256sum(path), entry["name"])
            self.assertEqual(entry["size_bytes"], os.path.getsize(path), entry["name"])
        self.assertEqual((files["transcription"][0]["extract"], files["transcription"][0]["extract_dir"]), (True, MODEL_DIR))
        self.assertEqual((files["vad"][0]["extract"], files["vad"][0]["target_dir"]), (False, "silero_vad"))
        for kind in ("transcription", "vad"):
            self.assertEqual(sorted(manifest["models"][kind]), ["files", "id", "min_app_version", "name", "version"])

    def test_a_folder_or_address_that_would_break_the_download_is_refused_and_nothing_is_written(self):
        def no_archive(folder):
            write_vad(folder)

        def no_vad(folder):
            write_archive(folder)

        def flat_archive(folder):
            write_archive(folder, top=None)
            write_vad(folder)

        def no_tokens(folder):
            write_archive(folder, files=("encoder.int8.onnx",))
            write_vad(folder)

        def not_an_archive(folder):
            with open(os.path.join(folder, ARCHIVE), "wb") as f:
                f.write(b"not bzip2 at all")
            write_vad(folder)

        def complete(folder):
            write_archive(folder)
            write_vad(folder)

        cases = [
            ("no speech model archive", no_archive, "https://h.test/m", f"has no {ARCHIVE}"),
            ("no voice-activity model", no_vad, "https://h.test/m", "has no silero_vad.onnx"),
            ("entries without the top folder", flat_archive, "https://h.test/m", f"has no {MODEL_DIR}/tokens.txt"),
            ("no token table", no_tokens, "https://h.test/m", f"has no {MODEL_DIR}/tokens.txt"),
            ("archive that is no archive", not_an_archive, "https://h.test/m", "is not a bzip2-compressed tar"),
            ("plain http address", complete, "http://h.test/m", "must be an https:// address"),
            ("address without a host", complete, "https:///m", "must be an https:// address"),
            ("address with a query", complete, "https://h.test/m?x=1", "must not carry a query"),
        ]
        for label, lay_out, base_url, message in cases:
            with self.subTest(label):
                folder = tempfile.mkdtemp(dir=self.folder)
                lay_out(folder)
                done = run(folder, base_url)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "manifest.json")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
