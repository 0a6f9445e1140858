// platform/linux/pulse_audio_host.cpp: microphones and record streams through libpulse.
//
// A PulseConnection is one context on one threaded main loop. Requests run under the loop's lock and
// wait on it with a time event as their limit, so a server that is gone or hangs gives an error text
// instead of a wait without end. A stream owns its own connection, so its main-loop thread is its
// capture thread: the read callback runs there with the loop's lock held, and destroying the stream
// disconnects under that lock and then stops (joins) the thread.
#include "platform/linux/pulse_audio_host.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace quill::platform {

namespace {

std::string pulse_text(int code) { return pa_strerror(code); }

class PulseConnection {
public:
    // A connected, ready context, or the server's error text ("Connection refused", "Timeout").
    static Result<std::unique_ptr<PulseConnection>> open()
    {
        std::unique_ptr<PulseConnection> connection(new PulseConnection);
        connection->m_loop = pa_threaded_mainloop_new();
        if (!connection->m_loop)
            return fail("Failed to create a PulseAudio main loop");
        connection->m_context = pa_context_new(pa_threaded_mainloop_get_api(connection->m_loop), "Quillotrane");
        if (!connection->m_context)
            return fail("Failed to create a PulseAudio context");
        pa_context_set_state_callback(connection->m_context, &PulseConnection::signal_context, connection->m_loop);
        if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(pulse_text(pa_context_errno(connection->m_context)));
        if (pa_threaded_mainloop_start(connection->m_loop) < 0)
            return fail("Failed to start the PulseAudio main loop");
        connection->m_started = true;

        Locked lock(*connection);
        QUILL_TRY(connection->wait_locked([&] { return pa_context_get_state(connection->m_context) == PA_CONTEXT_READY; }));
        return connection;
    }

    ~PulseConnection()
    {
        if (m_started) {
            pa_threaded_mainloop_lock(m_loop);
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
            pa_threaded_mainloop_unlock(m_loop);
            pa_threaded_mainloop_stop(m_loop);   // Joins the loop's thread.
        } else if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
    }

    PulseConnection(PulseConnection const&) = delete;
    PulseConnection& operator=(PulseConnection const&) = delete;

    // Holds the loop's lock for a scope.
    class Locked {
    public:
        explicit Locked(PulseConnection& connection)
            : m_loop(connection.m_loop)
        {
            pa_threaded_mainloop_lock(m_loop);
        }
        ~Locked() { pa_threaded_mainloop_unlock(m_loop); }
        Locked(Locked const&) = delete;
        Locked& operator=(Locked const&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    pa_context* context() const { return m_context; }
    pa_threaded_mainloop* loop() const { return m_loop; }

    // With the lock held: waits until done() holds, the context fails, or PULSE_CONNECT_LIMIT passes.
    Result<void> wait_locked(std::function<bool()> const& done)
    {
        struct Deadline {
            pa_threaded_mainloop* loop;
            bool passed { false };
        } deadline { m_loop };
        auto on_deadline = [](pa_mainloop_api*, pa_time_event*, timeval const*, void* data) {
            auto* d = static_cast<Deadline*>(data);
            d->passed = true;
            pa_threaded_mainloop_signal(d->loop, 0);
        };
        auto limit = std::chrono::duration_cast<std::chrono::microseconds>(PULSE_CONNECT_LIMIT).count();
        pa_time_event* timer = pa_context_rttime_new(m_context, pa_rtclock_now() + static_cast<pa_usec_t>(limit), on_deadline, &deadline);
        Result<void> result;
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
                int code = pa_context_errno(m_context);
                result = fail(pulse_text(code ? code : PA_ERR_CONNECTIONTERMINATED));
                break;
            }
            if (deadline.passed) {
                result = fail(pulse_text(PA_ERR_TIMEOUT));
                break;
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        if (timer) {
            auto* api = pa_threaded_mainloop_get_api(m_loop);
            api->time_free(timer);
        }
        return result;
    }

    // With the lock held: waits for an operation to end; cancels it when the wait fails.
    Result<void> finish_operation_locked(pa_operation* operation)
    {
        if (!operation)
            return fail(pulse_text(pa_context_errno(m_context)));
        auto result = wait_locked([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (result && pa_operation_get_state(operation) == PA_OPERATION_CANCELLED)
            result = fail(pulse_text(pa_context_errno(m_context)));
        if (!result)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return result;
    }

    static void signal_context(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

private:
    PulseConnection() = default;

    pa_threaded_mainloop* m_loop { nullptr };
    pa_context* m_context { nullptr };
    bool m_started { false };
};

struct SourceQuery {
    pa_threaded_mainloop* loop;
    bool found { false };
    bool monitor { false };   // Of the last source found.
    pa_sample_spec spec {};
    std::vector<InputDevice> devices;
};

void on_source_info(pa_context*, pa_source_info const* info, int eol, void* data)
{
    auto* query = static_cast<SourceQuery*>(data);
    if (eol == 0 && info) {
        query->found = true;
        query->spec = info->sample_spec;
        // A sink's monitor records what is played (the far end of a call), not a microphone.
        query->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        if (!query->monitor)
            query->devices.push_back({ info->name });
    }
    pa_threaded_mainloop_signal(query->loop, 0);
}

std::size_t sample_bytes(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I16:
        return 2;
    case SampleFormat::I32:
    case SampleFormat::F32:
        return 4;
    default:
        return 0;
    }
}

Result<pa_sample_format_t> pulse_stream_format(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I16:
        return PA_SAMPLE_S16NE;
    case SampleFormat::I32:
        return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
        return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I8:
        return fail("PulseAudio has no signed 8-bit samples");
    case SampleFormat::F64:
        return fail("PulseAudio has no 64-bit float samples");
    default:
        return fail("Unsupported sample format");
    }
}

class PulseInputStream final : public InputStream {
public:
    PulseInputStream(std::unique_ptr<PulseConnection> connection, SampleFormat format, pa_sample_spec const& spec, DataCallback on_data,
        ErrorCallback on_error)
        : m_connection(std::move(connection))
        , m_format(format)
        , m_frame_bytes(sample_bytes(format) * spec.channels)
        , m_block_bytes(m_frame_bytes * std::max<std::size_t>(1, pa_usec_to_bytes(block_usec(), &spec) / m_frame_bytes))
        , m_on_data(std::move(on_data))
        , m_on_error(std::move(on_error))
    {
    }

    ~PulseInputStream() override
    {
        if (m_stream) {
            PulseConnection::Locked lock(*m_connection);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        m_connection.reset();   // Stops the capture thread; no callback runs after this.
    }

    Result<void> connect(InputDevice const& device, pa_sample_spec const& spec)
    {
        PulseConnection::Locked lock(*m_connection);
        m_stream = pa_stream_new(m_connection->context(), "Quillotrane capture", &spec, nullptr);
        if (!m_stream)
            return fail(pulse_text(pa_context_errno(m_connection->context())));
        pa_stream_set_state_callback(m_stream, &PulseInputStream::on_state, this);
        pa_stream_set_read_callback(m_stream, &PulseInputStream::on_read, this);
        pa_buffer_attr attr {};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(m_block_bytes);
        // DONT_MOVE: a stream whose microphone goes away fails; the server would otherwise move it
        // to another source, a sink's monitor included, and the dictation would take that audio.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(m_stream, device.id.c_str(), &attr, flags) < 0)
            return fail(pulse_text(pa_context_errno(m_connection->context())));
        QUILL_TRY(m_connection->wait_locked([&] { return pa_stream_get_state(m_stream) != PA_STREAM_CREATING; }));
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return fail(pulse_text(pa_context_errno(m_connection->context())));
        m_ready = true;
        return {};
    }

    Result<void> play() override
    {
        PulseConnection::Locked lock(*m_connection);
        struct Outcome {
            pa_threaded_mainloop* loop;
            int success { 0 };
        } outcome { m_connection->loop() };
        auto on_done = [](pa_stream*, int success, void* data) {
            auto* o = static_cast<Outcome*>(data);
            o->success = success;
            pa_threaded_mainloop_signal(o->loop, 0);
        };
        QUILL_TRY(m_connection->finish_operation_locked(pa_stream_cork(m_stream, 0, on_done, &outcome)));
        if (!outcome.success)
            return fail(pulse_text(pa_context_errno(m_connection->context())));
        return {};
    }

private:
    static pa_usec_t block_usec() { return static_cast<pa_usec_t>(std::chrono::microseconds(PULSE_BLOCK).count()); }

    static void on_state(pa_stream* stream, void* data)
    {
        auto* self = static_cast<PulseInputStream*>(data);
        pa_threaded_mainloop_signal(self->m_connection->loop(), 0);
        auto state = pa_stream_get_state(stream);
        // Before the stream is ready, a failure is the build's own error, not a stream fault.
        if (self->m_ready && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !self->m_failure_reported) {
            self->m_failure_reported = true;
            int code = pa_context_errno(pa_stream_get_context(stream));
            self->report_error(pulse_text(code ? code : PA_ERR_KILLED));
        }
    }

    static void on_read(pa_stream* stream, std::size_t, void* data)
    {
        auto* self = static_cast<PulseInputStream*>(data);
        for (;;) {
            void const* bytes = nullptr;
            std::size_t count = 0;
            if (pa_stream_peek(stream, &bytes, &count) < 0) {
                self->report_error(pulse_text(pa_context_errno(pa_stream_get_context(stream))));
                return;
            }
            if (count == 0)
                return;
            if (bytes)   // A hole (lost data) comes with no bytes; there is nothing to deliver.
                self->deliver(static_cast<std::byte const*>(bytes), count);
            pa_stream_drop(stream);
        }
    }

    // Hands whole frames to the data callback, in blocks of at most m_block_bytes (the server may
    // hand over more at once); the bytes of an incomplete frame wait for the next read.
    void deliver(std::byte const* bytes, std::size_t count)
    {
        std::size_t const total = m_partial.size() + count;
        std::size_t const whole = total - total % m_frame_bytes;
        if (whole == 0) {
            m_partial.insert(m_partial.end(), bytes, bytes + count);
            return;
        }
        // m_partial holds less than one frame, so all of it goes before the new bytes.
        m_storage.resize((whole + sizeof(double) - 1) / sizeof(double));
        auto* out = reinterpret_cast<std::byte*>(m_storage.data());
        std::size_t const taken = whole - m_partial.size();
        if (!m_partial.empty())   // An empty vector's data() may be null, which memcpy must never get.
            std::memcpy(out, m_partial.data(), m_partial.size());
        std::memcpy(out + m_partial.size(), bytes, taken);
        m_partial.assign(bytes + taken, bytes + count);
        for (std::size_t at = 0; at < whole; at += m_block_bytes)
            hand_over(out + at, std::min(m_block_bytes, whole - at));
    }

    // One block of whole frames to the data callback.
    void hand_over(std::byte const* out, std::size_t size)
    {
        std::size_t const samples = size / sample_bytes(m_format);
        try {
            switch (m_format) {
            case SampleFormat::I16:
                m_on_data(SampleBlock(std::span<std::int16_t const>(reinterpret_cast<std::int16_t const*>(out), samples)));
                break;
            case SampleFormat::I32:
                m_on_data(SampleBlock(std::span<std::int32_t const>(reinterpret_cast<std::int32_t const*>(out), samples)));
                break;
            case SampleFormat::F32:
                m_on_data(SampleBlock(std::span<float const>(reinterpret_cast<float const*>(out), samples)));
                break;
            default:
                break;
            }
        } catch (...) {
            // Nothing may unwind into the client library; the block is lost.
        }
    }

    void report_error(std::string const& text)
    {
        if (!m_on_error)
            return;
        try {
            m_on_error(text);
        } catch (...) {
        }
    }

    std::unique_ptr<PulseConnection> m_connection;
    pa_stream* m_stream { nullptr };
    SampleFormat const m_format;
    std::size_t const m_frame_bytes;
    std::size_t const m_block_bytes;   // Whole frames, PULSE_BLOCK of audio.
    DataCallback m_on_data;
    ErrorCallback m_on_error;

    // -- Capture thread only (under the loop's lock).
    std::vector<std::byte> m_partial;
    std::vector<double> m_storage;   // Aligned for every sample type.
    bool m_ready { false };
    bool m_failure_reported { false };
};

} // namespace

SampleFormat stream_format_for_pulse(int pulse_format)
{
    switch (static_cast<pa_sample_format_t>(pulse_format)) {
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
        return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:   // 24 significant bits in a 32-bit word.
    case PA_SAMPLE_S24_32BE:
        return SampleFormat::F32;   // A float holds every 24-bit value exactly.
    default:
        return SampleFormat::I16;   // 16-bit sources, and u8, a-law and mu-law: none has more than 16 bits.
    }
}

std::optional<InputDevice> PulseAudioHost::default_input_device()
{
    auto connection = PulseConnection::open();
    if (!connection)
        return std::nullopt;
    auto& c = **connection;
    struct ServerQuery {
        pa_threaded_mainloop* loop;
        std::string source;
    } query { c.loop() };
    auto on_info = [](pa_context*, pa_server_info const* info, void* data) {
        auto* q = static_cast<ServerQuery*>(data);
        if (info && info->default_source_name)
            q->source = info->default_source_name;
        pa_threaded_mainloop_signal(q->loop, 0);
    };
    PulseConnection::Locked lock(c);
    if (!c.finish_operation_locked(pa_context_get_server_info(c.context(), on_info, &query)) || query.source.empty())
        return std::nullopt;
    // Without a capture device the server makes a sink's monitor the default: that is no default
    // microphone. A default that cannot be looked up is still answered; its configuration fails later.
    SourceQuery source { c.loop() };
    if (c.finish_operation_locked(pa_context_get_source_info_by_name(c.context(), query.source.c_str(), on_source_info, &source))
        && source.found && source.monitor)
        return std::nullopt;
    return InputDevice { query.source };
}

Result<InputConfig> PulseAudioHost::default_input_config(InputDevice const& device)
{
    auto connection = QUILL_TRY(PulseConnection::open());
    SourceQuery query { connection->loop() };
    {
        PulseConnection::Locked lock(*connection);
        QUILL_TRY(connection->finish_operation_locked(
            pa_context_get_source_info_by_name(connection->context(), device.id.c_str(), on_source_info, &query)));
        if (!query.found)
            return fail(pulse_text(pa_context_errno(connection->context())));
    }
    // The server converts a record stream from the source's own format into the one it asks for, so a
    // 24-bit USB interface or an 8-bit or a-law source records like any other.
    return InputConfig { query.spec.channels, query.spec.rate, stream_format_for_pulse(query.spec.format) };
}

Result<std::vector<InputDevice>> PulseAudioHost::input_devices()
{
    auto connection = PulseConnection::open();
    if (!connection)
        return std::vector<InputDevice> {};   // No server: no device, not an enumeration failure.
    auto& c = **connection;
    SourceQuery query { c.loop() };
    {
        PulseConnection::Locked lock(c);
        QUILL_TRY(c.finish_operation_locked(pa_context_get_source_info_list(c.context(), on_source_info, &query)));
    }
    return std::move(query.devices);
}

Result<std::unique_ptr<InputStream>> PulseAudioHost::build_input_stream(InputDevice const& device, StreamConfig const& config,
    SampleFormat format, DataCallback on_data, ErrorCallback on_error)
{
    pa_sample_spec spec {};
    spec.format = QUILL_TRY(pulse_stream_format(format));
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
        return fail(pulse_text(PA_ERR_INVALID));
    auto connection = QUILL_TRY(PulseConnection::open());
    auto stream = std::make_unique<PulseInputStream>(std::move(connection), format, spec, std::move(on_data), std::move(on_error));
    QUILL_TRY(stream->connect(device, spec));
    return std::unique_ptr<InputStream>(std::move(stream));
}

} // namespace quill::platform
