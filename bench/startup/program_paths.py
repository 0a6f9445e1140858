"""Where the window's benchmarks find the build, and the environment that the end-to-end tests'
helpers (tests/e2e, put on the import path here) read to start the program."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("QUILL_BUILD_DIR", os.path.join(ROOT, "build", "release"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("QUILL_PROGRAM", os.path.join(BUILD, "src", "main", "quillotrane"))
os.environ.setdefault("QUILL_TEST_MODELS", os.path.join(BUILD, "test-models"))
os.environ.setdefault("QUILL_SPEECH_DIR", os.path.join(ROOT, ".cache", "speech"))
