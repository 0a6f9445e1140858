#!/usr/bin/env python3
"""Writes the model manifest the program downloads its models by, for a folder of model files.

    make_manifest.py --base-url https://HOST/PATH [--out FILE] [--app-version X.Y.Z] FOLDER

FOLDER holds the files as they are served below the base address:
    sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2   the speech model, a bzip2-compressed tar
                                                          whose entries lie under a top folder of
                                                          the same name (with tokens.txt in it)
    silero_vad.onnx                                       the voice-activity model
Each file's size and SHA-256 digest are computed here. The manifest goes to FILE (default
FOLDER/manifest.json); publish it beside the files, or anywhere, and point the program at it with
QUILLOTRANE_MANIFEST_URL. Exits 2 with a message when the folder or the address will not do.
"""

import argparse
import hashlib
import json
import os
import sys
import tarfile
import urllib.parse

MODEL_DIR_NAME = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"
MODEL_ARCHIVE_NAME = MODEL_DIR_NAME + ".tar.bz2"
VAD_FILE_NAME = "silero_vad.onnx"
VAD_TARGET_DIR = "silero_vad"
TRANSCRIPTION_ID = "parakeet-tdt-0.6b-v3-int8"
VAD_ID = "silero-vad"


class ManifestError(Exception):
    pass


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def checked_base_url(base_url):
    parts = urllib.parse.urlsplit(base_url)
    if parts.scheme != "https" or not parts.netloc:
        raise ManifestError(f"the base address must be an https:// address with a host, not {base_url!r}")
    if parts.query or parts.fragment:
        raise ManifestError(f"the base address must not carry a query or fragment: {base_url!r}")
    return base_url.rstrip("/")


def check_archive(path):
    """The program counts the archive as installed once its top folder holds tokens.txt."""
    try:
        with tarfile.open(path, "r:bz2") as tar:
            names = {member.name.lstrip("./") for member in tar.getmembers()}
    except (tarfile.TarError, OSError, EOFError) as error:
        raise ManifestError(f"{path} is not a bzip2-compressed tar archive: {error}") from None
    if f"{MODEL_DIR_NAME}/tokens.txt" not in names:
        raise ManifestError(f"{path} has no {MODEL_DIR_NAME}/tokens.txt: its entries must lie under the top "
                            f"folder {MODEL_DIR_NAME}")


def file_entry(folder, name, **placement):
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        raise ManifestError(f"{folder} has no {name}")
    return {"name": name, "path": urllib.parse.quote(name), "sha256": sha256_of(path),
            "size_bytes": os.path.getsize(path), **placement}


def build_manifest(folder, base_url, app_version="0.4.2",
                   transcription_name="Parakeet TDT 0.6B v3 (int8)", transcription_version="3"):
    """The manifest for the files in folder, served below base_url, as a JSON-ready dict."""
    base = checked_base_url(base_url)
    archive = file_entry(folder, MODEL_ARCHIVE_NAME, extract=True, extract_dir=MODEL_DIR_NAME)
    check_archive(os.path.join(folder, MODEL_ARCHIVE_NAME))
    vad = file_entry(folder, VAD_FILE_NAME, extract=False, target_dir=VAD_TARGET_DIR)
    return {
        "schema_version": 1,
        "base_url": base,
        "models": {
            "transcription": {"id": TRANSCRIPTION_ID, "name": transcription_name, "version": transcription_version,
                              "files": [archive], "min_app_version": app_version},
            "vad": {"id": VAD_ID, "name": "Silero VAD", "version": "5", "files": [vad], "min_app_version": app_version},
        },
        "app_compatibility": {app_version: {"transcription": TRANSCRIPTION_ID, "vad": VAD_ID}},
    }


def write_manifest(manifest, out):
    temporary = out + ".tmp"
    with open(temporary, "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    os.replace(temporary, out)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--base-url", required=True)
    parser.add_argument("--out")
    parser.add_argument("--app-version", default="0.4.2")
    args = parser.parse_args(argv)
    try:
        manifest = build_manifest(args.folder, args.base_url, args.app_version)
        write_manifest(manifest, args.out or os.path.join(args.folder, "manifest.json"))
    except (ManifestError, OSError) as error:
        print(f"make_manifest: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
