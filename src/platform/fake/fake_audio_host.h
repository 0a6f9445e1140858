// platform/fake/fake_audio_host.h: a capture facility that replays scripted blocks, for tests.
//
// Devices, configurations and failures are set by the test. A stream that plays runs a capture
// thread of its own that delivers the script's blocks (once, or over and over with a pause between
// them) and then blocks that deliver() hands it; destroying the stream joins that thread, as the
// real facility does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio_capture.h"

namespace quill::platform {

// Owned samples of one of the five stream formats.
using SampleData = std::variant<std::vector<std::int8_t>, std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<float>,
    std::vector<double>>;

struct CaptureScript {
    std::vector<SampleData> blocks;
    std::chrono::microseconds pause { 0 };   // Between two blocks.
    bool repeat { false };                   // Deliver the blocks again and again until the stream goes.
};

class FakeAudioHost final : public AudioHost {
public:
    struct Device {
        std::string id;
        Result<InputConfig> config;
    };

    // The default device (none: no default) and the enumerated list.
    void set_devices(std::optional<Device> default_device, std::vector<Device> listed = {});
    void fail_enumeration_with(std::string message);
    void fail_build_with(std::string message);
    void fail_play_with(std::string message);
    // Runs inside build_input_stream before it answers (a test may block here: a slow device).
    void on_build(std::function<void()> hook);
    void set_script(CaptureScript script);

    // Hands one block to the newest playing stream's capture thread and waits until its data callback
    // has returned. False when no stream plays.
    bool deliver(SampleData block);
    // Calls the newest playing stream's error callback on its capture thread and waits.
    bool raise_error(std::string message);

    std::size_t streams_built() const;
    std::size_t streams_alive() const;

    std::optional<InputDevice> default_input_device() override;
    Result<InputConfig> default_input_config(InputDevice const& device) override;
    Result<std::vector<InputDevice>> input_devices() override;
    Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice const& device, StreamConfig const& config, SampleFormat format,
        DataCallback on_data, ErrorCallback on_error) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;

public:
    FakeAudioHost();
};

// A host whose default device records `config` (and lists it too).
std::shared_ptr<FakeAudioHost> fake_host_with(InputConfig config);

} // namespace quill::platform
