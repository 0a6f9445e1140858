// dictation/capture_callbacks.cpp: device choice, the recording callback and the level meter.
#include "dictation/capture_callbacks.h"

#include <cmath>

#include "common/text.h"
#include "dictation/capture_conversion.h"
#include "dictation/recording_slot.h"
#include "logging/log.h"
#include "shell/events.h"
#include "transcription/audio_io/sample_conversion.h"

namespace quill::dictation {

namespace {

// Two outcomes share this text: no host at all, and a device list in which no entry gave a
// readable configuration.
constexpr char const* NO_MICROPHONE = "No microphone input device available. Connect a microphone in the host OS and try again.";

// The float whose shortest text reads back as `value`, as a JSON number with that text.
Json shortest_number(float value) { return Json(std::strtod(format_shortest(value).c_str(), nullptr)); }

// Gives `use` the original samples and an owned float vector, so each block costs one allocation.
// record_callback does not go through here: it converts sample by sample during the mix instead.
template <typename F>
void with_normalised(platform::SampleBlock const& block, F&& use)
{
    std::visit([&](auto samples) { use(samples, normalised_block(samples)); }, block);
}

} // namespace

Result<DeviceChoice> pick_input_device(platform::AudioHost* host)
{
    if (!host)
        return fail(NO_MICROPHONE);
    if (auto device = host->default_input_device()) {
        auto config = host->default_input_config(*device);
        if (config)
            return DeviceChoice { std::move(*device), *config };
        // An unreadable default device is not fatal: its reason goes to the log and the search
        // moves on to the list. Having no default device at all logs nothing.
        log::warn(log::COMMANDS, "Failed to use default input device, falling back to enumerated devices: {}", config.error());
    }
    auto devices = host->input_devices();
    if (!devices)
        return fail("Failed to enumerate input devices: " + devices.error());
    // The list may name the default device again; it is then asked a second time and passed over
    // like any other failure. Errors of listed devices are dropped, so the caller sees
    // NO_MICROPHONE when all of them fail.
    for (auto& device : *devices) {
        if (auto config = host->default_input_config(device))
            return DeviceChoice { std::move(device), *config };
    }
    return fail(NO_MICROPHONE);
}

void record_callback(CaptureContext const& context, platform::SampleBlock const& block)
{
    std::visit(
        [&](auto samples) {
            {
                MutexLock lock(context.writer->mutex);
                // Without a WAV writer the file part is skipped, yet the mono mix below is still
                // forwarded.
                if (context.writer->wav) {
                    auto& wav = *context.writer->wav;
                    for (auto sample : samples) {
                        // After the first failure the writer takes nothing more (see WavWriter): stop asking.
                        if (!wav.write_sample(file_sample(sample)))
                            break;
                    }
                }
            }
            // The mono mix goes straight into the live worker's queue.
            forward_samples_to_chunker(audio::mono_length(samples.size(), context.channels), context.sample_rate,
                [&](std::span<float> mono) {
                    // Each sample is converted while it is mixed, straight into the span handed
                    // in, which spares the temporary vector. Float input is not clamped on this
                    // path: 1.5 counts in full in the mix but saturates to 32767 in the file.
                    audio::mix_to_mono_into(samples, context.channels, mono, [](auto x) { return normalised_sample(x); });
                });
        },
        block);
}

void stream_error_callback(std::string const& error) { log::error(log::COMMANDS, "Error occurred on stream: {}", error); }

Json MicLevel::to_json() const
{
    Json payload = Json::object();
    // Widening the float directly would print 0.6 as 0.6000000238418579; going through its
    // shortest text keeps 0.6.
    payload["level"] = shortest_number(level);
    payload["peak"] = shortest_number(peak);
    return payload;
}

// The 50 ms must stay at or above MIC_LEVEL_INTERVAL, or the first block could be dropped.
LastEmit::LastEmit()
    : at(std::chrono::steady_clock::now() - std::chrono::milliseconds(50))
{
}

std::optional<MicLevel> mic_level_of(std::span<float const> mono)
{
    // Also keeps the division by the block size below from being 0/0.
    if (mono.empty())
        return std::nullopt;
    float sum = 0.0F;
    float peak = 0.0F;
    for (float x : mono) {
        sum += x * x;
        // std::max keeps the old peak when the new value is NaN, so a NaN sample spoils the sum
        // but not the peak.
        peak = std::max(peak, std::fabs(x));
    }
    // Four samples of 0.5 give a sum of 1.0, a mean of 0.25, a root of 0.5 and, with the gain,
    // 0.6.
    float level = std::sqrt(sum / static_cast<float>(mono.size())) * MIC_LEVEL_GAIN;
    // NaN samples make a NaN level; clamp keeps NaN, which JSON cannot carry, so it reads as 0.
    auto clamp01 = [](float v) { return std::isnan(v) ? 0.0F : std::clamp(v, 0.0F, 1.0F); };
    return MicLevel { clamp01(level), clamp01(peak) };
}

void emit_mic_level(shell::App const& app, std::span<float const> mono, LastEmit& last_emit)
{
    if (mono.empty())
        return;
    {
        MutexLock lock(last_emit.mutex);
        auto const now = std::chrono::steady_clock::now();
        if (now - last_emit.at < MIC_LEVEL_INTERVAL)
            return;
        // The time is claimed under the lock, and the level is computed and sent after releasing
        // it. Dropped blocks are not averaged in: an event describes only the block that triggered
        // it.
        last_emit.at = now;
    }
    if (auto level = mic_level_of(mono))
        shell::events::send(app, shell::events::MIC_LEVEL, level->to_json());
}

void mic_check_callback(MicCheckContext const& context, platform::SampleBlock const& block)
{
    with_normalised(block, [&](auto, std::vector<float> floats) {
        auto mono = audio::mix_to_mono(floats, context.channels);
        emit_mic_level(context.app, mono, *context.last_emit);
    });
}

void mic_check_error_callback(std::string const& error) { log::error(log::COMMANDS, "Mic check stream error: {}", error); }

} // namespace quill::dictation
