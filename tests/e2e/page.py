"""What the end-to-end tests of the user interface share: speech models and settings laid into a
program's folders before it starts, and waiting for what the page shows.

The tiny generated test model (tests/fixtures/make_test_model.py, built into QUILL_TEST_MODELS) and
the real voice-activity model (QUILL_SPEECH_DIR) are copied into the models folder of the test's
home folder, where the program looks for them, so the program warms up for real and the
model-download overlay finds the models present.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By

from desktop import IDENTIFIER, ProgramTest, start_bus, wait_until

HTTPS_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "https_server.py")

OUTPUT = "[aria-label='Transcription output']"
TEST_MODELS = os.environ.get("QUILL_TEST_MODELS", "")
SPEECH_DIR = os.environ.get("QUILL_SPEECH_DIR", "")
MODEL_FOLDER = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"


def models_dir(folders):
    return os.path.join(folders.home, ".glimmer-drift", "models")


def install_models(folders):
    """Puts the test recognizer and the voice-activity model where the program finds them."""
    target = models_dir(folders)
    os.makedirs(target, exist_ok=True)
    shutil.copytree(os.path.join(TEST_MODELS, MODEL_FOLDER), os.path.join(target, MODEL_FOLDER))
    shutil.copy(os.path.join(SPEECH_DIR, "silero_vad.onnx"), os.path.join(target, "silero_vad.onnx"))


def write_settings(folders, **flags):
    """Writes the settings file as the program stores it, the guide completed unless told otherwise."""
    stored = {"autostartEnabled": False, "notificationsSilenced": True, "onboardingCompleted": True}
    stored.update(flags)
    os.makedirs(os.path.join(folders.config, IDENTIFIER), exist_ok=True)
    with open(os.path.join(folders.config, IDENTIFIER, "settings.json"), "w") as out:
        json.dump({"app_settings": stored}, out)


def read_settings(folders):
    with open(os.path.join(folders.config, IDENTIFIER, "settings.json")) as saved:
        return json.load(saved)["app_settings"]


def body_data(driver, name):
    return driver.execute_script("return document.body.dataset[arguments[0]] ?? null", name)


def find(driver, selector, limit=15):
    """The first visible element for a CSS selector, waiting up to `limit` seconds."""
    def visible():
        try:
            shown = [e for e in driver.find_elements(By.CSS_SELECTOR, selector) if e.is_displayed()]
            return shown[0] if shown else None
        except (StaleElementReferenceException, WebDriverException):
            return None
    found = wait_until(visible, limit)
    if found is None:
        raise AssertionError(f"nothing visible matches {selector!r} within {limit}s")
    return found


def present(driver, selector):
    """Whether anything in the page matches `selector`, asked in one script run, so an element
    removed by a re-render while it is being looked up cannot make the question fail."""
    return driver.execute_script("return document.querySelector(arguments[0]) !== null", selector)


def button(driver, text, limit=15):
    """The visible button whose text (or accessible label) is `text`."""
    def named():
        # The page may re-render between two requests, even between finding the buttons and
        # reading them: every stale answer means "look again".
        try:
            for element in driver.find_elements(By.CSS_SELECTOR, "button"):
                if element.is_displayed() and text in (element.text.strip(), element.get_attribute("aria-label")):
                    return element
        except (StaleElementReferenceException, WebDriverException):
            return None
        return None
    found = wait_until(named, limit)
    if found is None:
        raise AssertionError(f"no visible button {text!r} within {limit}s")
    return found


def shown_text(driver, selector):
    """The rendered text (innerText) of the first element matching `selector`, None when there is none.
    WebDriver's own element text reads empty for some laid-out elements (the import panel's file
    name box, with its hidden overflow), so the page's layout engine is asked instead."""
    return driver.execute_script("const e = document.querySelector(arguments[0]); return e ? e.innerText : null", selector)


def wait_text(driver, selector, predicate, limit=15):
    """Waits until the text of the element matching `selector` satisfies `predicate`; gives the text."""
    def read():
        try:
            text = shown_text(driver, selector)
            return text if text is not None and predicate(text) else None
        except WebDriverException:
            return None
    found = wait_until(read, limit)
    if found is None:
        raise AssertionError(f"{selector!r} never showed the expected text within {limit}s; it shows "
                             f"{shown_text(driver, selector)!r}")
    return found


def page_text(driver):
    return driver.execute_script("return document.body.innerText")


def wait_page_text(driver, text, limit=15):
    if not wait_until(lambda: text in page_text(driver), limit):
        raise AssertionError(f"the page never showed {text!r} within {limit}s; it shows:\n{page_text(driver)}")


def main_view(program, limit=30, warmed=False):
    """Waits for the main layout, with the overlay gone. Unless `warmed`, the model may still be
    warming up: its end changes the console's text, which moves what lies below the console in a
    narrow window. With `warmed` it waits for the warm-up's end too (the page marks it on its body),
    and for the record button to offer a recording."""
    driver = program.driver
    find(driver, "section[aria-label='Recording console']", limit)
    if not wait_until(lambda: not present(driver, ".z-50"), limit):
        raise AssertionError(f"an overlay still covers the window:\n{page_text(driver)}\n{program.output()}")
    if warmed:
        Console(program).wait_idle()
    return driver


def resize(program, width, height):
    """Sets the window's size in pixels and waits until the page has taken it."""
    program.driver.set_window_rect(width=width, height=height)
    wait_until(lambda: program.driver.execute_script("return window.innerWidth") == width, 5)
    # Two animation frames: the page has laid itself out and drawn at the new size.
    program.driver.execute_async_script(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


# Sounds for the virtual microphone and files to import.

def speech_wav(folder, seconds_of_silence=1.0, bursts=3):
    """Loud bursts (three unless told) between silences: the test model hears each as BURST_TEXT."""
    path = os.path.join(folder, "speech.wav" if bursts == 3 else f"speech-{bursts}.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path,
                    "synth", "0.6", "whitenoise", "vol", "0.6", "pad", str(seconds_of_silence), "0.4",
                    "repeat", str(bursts - 1)], check=True, capture_output=True, timeout=30)
    return path


def noise_bursts_file(folder, name, seconds, encoder):
    """White noise one second in two, mono, made with FFmpeg's encoder ("aac", "libmp3lame")."""
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"anoisesrc=d={seconds}:c=white:a=0.3:r=16000", "-af", "volume=enable='lt(mod(t,2),1)':volume=0",
                    "-ac", "1", "-c:a", encoder, "-b:a", "32k", path], check=True, capture_output=True, timeout=120)
    return path


def m4a_file(folder, name, seconds):
    return noise_bursts_file(folder, name, seconds, "aac")


def mp3_file(folder, name, seconds):
    return noise_bursts_file(folder, name, seconds, "libmp3lame")


def play_into_microphone(path):
    return subprocess.Popen(["paplay", "--device=virt_sink", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# The test model hears each loud burst as "ab" (tests/fixtures/make_test_model.py).
BURST_TEXT = "ab"


class Console:
    """The recording console as a user works it, waiting each time for what the page shows."""

    def __init__(self, program):
        self.program = program
        self.driver = program.driver

    def record_button(self):
        return find(self.driver, "#recordButton")

    def wait_idle(self, limit=60):
        """Until the warm-up has ended and the record button offers a recording."""
        if not wait_until(lambda: body_data(self.driver, "warmupState") == "ready", limit):
            raise AssertionError(f"the warm-up never ended: {body_data(self.driver, 'warmupState')!r}\n"
                                 f"{page_text(self.driver)}\n{self.program.output()}")
        wait_text(self.driver, "#recordButton", lambda text: text == "Start Recording", limit)

    def record(self):
        """Starts a recording with the record button, once the console is idle."""
        self.wait_idle()
        self.record_button().click()
        try:
            wait_text(self.driver, "#recordButton", lambda text: text == "Stop Recording", 20)
        except AssertionError as error:
            raise AssertionError(f"{error}\n{page_text(self.driver)}\n{self.program.output()}") from None
        wait_page_text(self.driver, "Listening for speech")

    def speak(self, folder, bursts=3):
        """Plays `bursts` noise bursts into the microphone and waits until the live transcript holds
        every one of them, so they have reached the recording."""
        play_and_hear(self.driver, folder, bursts)

    def stop(self):
        """Stops the recording with the record button and gives the transcript shown."""
        self.record_button().click()
        wait_text(self.driver, "#recordButton", lambda text: text == "Start Recording", 60)
        return wait_text(self.driver, OUTPUT, lambda shown: shown and not shown.startswith("Finish recording"), 30)

    def dictate(self, folder):
        """A whole dictation through the record button; gives the transcript shown."""
        self.record()
        self.speak(folder)
        return self.stop()


# Keeps the aggregates of the live transcript's "transcription-partial" events in window.__heard,
# emptied at each call; the listener is taken out once per page.
HEAR = """
const done = arguments[0];
window.__heard = [];
if (window.__hearing) return done(true);
window.__hearing = true;
window.__QUILL_IPC__.listen('transcription-partial', (payload) => window.__heard.push((payload && payload.aggregate) || ''))
  .then(() => done(true), (error) => { window.__hearing = false; done(String(error)); });
"""


def heard(driver, bursts):
    """Whether a live transcript since the last listen() holds `bursts` bursts."""
    aggregates = driver.execute_script("return window.__heard || []")
    return any(text.count(BURST_TEXT) >= bursts for text in aggregates)


def listen(driver):
    """Starts keeping the live transcript's partials afresh."""
    answer = driver.execute_async_script(HEAR)
    if answer is not True:
        raise AssertionError(f"cannot listen to the live transcript: {answer}")


def play_and_hear(driver, folder, bursts=3):
    """Plays noise bursts into the microphone during a recording (started however it was) and waits
    until the live transcript holds them all: then they have reached the recording."""
    listen(driver)
    player = play_into_microphone(speech_wav(folder, bursts=bursts))
    try:
        if not wait_until(lambda: heard(driver, bursts), 60):
            raise AssertionError(f"the live transcript never held {bursts} bursts: "
                                 f"{driver.execute_script('return window.__heard')!r}")
    finally:
        player.wait(30)


def dictate_with_button(program, folder):
    """Records the noise bursts through the record button and returns the transcript shown."""
    return Console(program).dictate(folder)


def clipboard_text():
    """What another X client reads from the CLIPBOARD selection."""
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True, timeout=10).stdout


class ConsoleTest(ProgramTest):
    """A test whose program starts with the models in place and the guide completed."""

    def setUp(self):
        super().setUp()
        install_models(self.folders)
        write_settings(self.folders)


def model_server(test):
    """Starts the local HTTPS server with the test models and their manifest for the test's life and
    returns its ready.json (manifest_url, ca_bundle, base)."""
    state = tempfile.mkdtemp(prefix="quill-https-")
    test.addCleanup(shutil.rmtree, state, True)
    server = subprocess.Popen(["/usr/bin/python3", HTTPS_SERVER, "--state", state, "--models",
                               os.path.join(TEST_MODELS, MODEL_FOLDER), os.path.join(SPEECH_DIR, "silero_vad.onnx"),
                               "--lifetime", "300"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop():
        if server.poll() is None:
            os.kill(server.pid, signal.SIGTERM)
            server.wait(10)
    test.addCleanup(stop)
    ready = os.path.join(state, "ready.json")
    if not wait_until(lambda: os.path.exists(ready), 30):
        raise AssertionError("the HTTPS server did not start")
    with open(ready) as text:
        return json.load(text)


def wait_models_in_place(program, limit=60):
    """Until the native side has the models in place and the download overlay has gone: a card
    that is merely gone is not a finished download."""
    done = lambda: program.invoke("models_need_download") == ("ok", False) and not present(
        program.driver, "[data-testid='model-download-overlay']")
    if not wait_until(done, limit, 0.2):
        raise AssertionError(f"the models never came into place within {limit}s:\n{page_text(program.driver)}")


def manifest_env(served):
    return {"QUILLOTRANE_MANIFEST_URL": served["manifest_url"], "QUILLOTRANE_CA_BUNDLE": served["ca_bundle"]}


def choose_audio_file(program, path):
    """Picks path in the import's file dialog, typed into its address field as a user would."""
    button(program.driver, "Browse audio files").click()
    main_window = program.main_x_window()
    dialog = wait_until(lambda: [w for w in program.x_windows() if w != main_window], 10)
    if not dialog:
        raise AssertionError("no file dialog appeared")
    name = os.path.basename(path)

    def chosen():
        return shown_text(program.driver, "[data-testid='import-file-name']") == name
    type_into_dialog(program, dialog[0], (("key", "ctrl+l"), ("type", path), ("key", "Return")), chosen)
    wait_text(program.driver, "[data-testid='import-file-name']", lambda text: text == name, 10)


def type_into_dialog(program, dialog, keys, done, tries=3, limit=10):
    """Types `keys` (xdotool commands, e.g. ("key", "Escape")) into the dialog window `dialog` until
    done() holds or the dialog has closed. No window manager gives a new dialog the focus, so it is
    given here, as a user's click would. A dialog that is still being built (a slow sanitizer build)
    can lose the first keys: while it stays open without done(), the keys are typed again."""
    for _ in range(tries):
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], capture_output=True, timeout=10)
        for key in keys:
            subprocess.run(["xdotool", *key], capture_output=True, timeout=10)
            time.sleep(0.2)
        if wait_until(done, limit) or dialog not in program.x_windows():
            return


# What a native GTK dialog of the program says, read over an accessibility bus as a screen reader
# does. The bus is this test process's own (a D-Bus daemon with at-spi's configuration and its
# registry), started at first use and stopped at exit by PID: the one the session bus would start
# on demand is shared with every other test and may go away under this one. The program reaches it
# through a11y_env(); this process's reader through AT_SPI_BUS_ADDRESS, set before its first use.
_ACCESSIBILITY = {}


def accessibility_bus():
    """The address of this process's accessibility bus, once its registry is on it."""
    if "address" in _ACCESSIBILITY:
        return _ACCESSIBILITY["address"]
    import atexit
    folder = tempfile.mkdtemp(prefix="quill-a11y-")
    address = f"unix:path={folder}/bus"
    processes = []

    def stop():
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                process.wait(10)
        shutil.rmtree(folder, ignore_errors=True)
    atexit.register(stop)
    processes.append(start_bus(["--config-file=/usr/share/defaults/at-spi2/accessibility.conf", "--nofork", "--nopidfile",
                                f"--address={address}"]))
    env = dict(os.environ, AT_SPI_BUS_ADDRESS=address)
    errors = open(os.path.join(folder, "registryd.log"), "wb")
    registry = subprocess.Popen(["/usr/libexec/at-spi2-registryd"], env=env, stdout=errors, stderr=subprocess.STDOUT)
    errors.close()
    processes.append(registry)

    def registry_up():
        asked = subprocess.run(["gdbus", "call", "--address", address, "--dest", "org.freedesktop.DBus", "--object-path",
                                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                "org.a11y.atspi.Registry"], capture_output=True, text=True, timeout=10)
        return "true" in asked.stdout
    # A loaded machine can take long to start it; a registry that has ended will not come.
    if not wait_until(lambda: registry_up() or registry.poll() is not None, 90, 0.1) or not registry_up():
        with open(os.path.join(folder, "registryd.log"), errors="replace") as log:
            raise AssertionError(f"the accessibility registry did not start (exit code {registry.poll()}):\n{log.read()}")
    os.environ["AT_SPI_BUS_ADDRESS"] = address
    _ACCESSIBILITY["address"] = address
    return address


def a11y_env():
    """The environment a program needs to be read over this process's accessibility bus."""
    return {"NO_AT_BRIDGE": None, "AT_SPI_BUS_ADDRESS": accessibility_bus()}


def accessible_nodes(pid):
    """(role, name, node) of every accessible object of the process pid's windows, depth first."""
    accessibility_bus()
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    found = []

    def walk(node):
        try:
            found.append((node.get_role_name(), node.get_name(), node))
            for i in range(node.get_child_count()):
                walk(node.get_child_at_index(i))
        except Exception:   # An object that went away while it was read.
            pass
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        try:
            if application is not None and application.get_process_id() == pid:
                walk(application)
        except Exception:
            pass
    return found


def press_accessible_button(pid, name):
    """Presses the button labelled name in the process pid's windows, as a click would."""
    for role, label, node in accessible_nodes(pid):
        if role == "push button" and label == name:
            node.do_action(0)
            return True
    return False


def shown_dialog(test, program, limit=60):
    """The labels of the dialog the program shows (a failed start's message), once it shows one; the
    test fails if the program ends first or no dialog comes within limit seconds."""
    def labels():
        if program.process.poll() is not None:
            return "ended"
        return [name for role, name, _ in accessible_nodes(program.pid()) if role == "label"]
    shown = wait_until(labels, limit, 0.2)
    test.assertNotEqual(shown, "ended", program.output())
    test.assertTrue(shown, f"no dialog was seen:\n{program.output()}")
    return shown
