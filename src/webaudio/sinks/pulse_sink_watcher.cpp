#include "webaudio/sinks/pulse_sink_watcher.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <mutex>

#include "webaudio/sinks/audio_sink.h"

namespace tovu::webaudio {

// Everything below the constructor runs on the PulseAudio thread, which holds the loop's lock
// while it calls back; the constructor and destructor take that lock themselves.
struct PulseSinkWatcher::Impl {
    explicit Impl(Options optionsIn) : options(std::move(optionsIn)) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // The thread stops before the context goes.
    ~Impl() {
        if (loop == nullptr) return;
        pa_threaded_mainloop_lock(loop);
        if (context != nullptr) pa_context_disconnect(context);
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        if (context != nullptr) pa_context_unref(context);
        pa_threaded_mainloop_free(loop);
    }

    Options options;
    const std::string pid = std::to_string(::getpid());
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    // The PulseAudio thread's own.
    std::uint32_t stream = PA_INVALID_INDEX;
    std::uint32_t home = PA_INVALID_INDEX;
    std::uint32_t candidate = PA_INVALID_INDEX;
    std::uint32_t candidateSink = PA_INVALID_INDEX;
    bool firstSearchDone = false;
    bool failed = false;

    std::atomic<Output> output{Output::Searching};
    mutable std::mutex namesLock;
    std::string sinkName;
    std::string deviceName;

    void signal() { pa_threaded_mainloop_signal(loop, 0); }

    void run(pa_operation* operation) {
        if (operation != nullptr) pa_operation_unref(operation);
    }

    bool ours(const pa_sink_input_info& info) const {
        const char* process = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
        const char* name = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME);
        return process != nullptr && name != nullptr && pid == process &&
               options.streamName == name;
    }

    // -- finding the stream -------------------------------------------------------------------

    void search() {
        candidate = PA_INVALID_INDEX;
        run(pa_context_get_sink_input_info_list(context, &Impl::onStreamListed, this));
    }

    static void onStreamListed(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        if (eol == 0 && info != nullptr) {
            // The newest stream of ours is the one the device sink has just opened.
            if (impl.ours(*info) &&
                (impl.candidate == PA_INVALID_INDEX || info->index > impl.candidate)) {
                impl.candidate = info->index;
                impl.candidateSink = info->sink;
            }
            return;
        }
        if (impl.candidate != PA_INVALID_INDEX && impl.output.load() == Output::Searching) {
            impl.stream = impl.candidate;
            impl.makeHome(impl.candidateSink);
            return;
        }
        impl.firstSearchDone = true;
        impl.signal();
    }

    void makeHome(std::uint32_t sink) {
        home = sink;
        run(pa_context_get_sink_info_by_index(context, sink, &Impl::onHomeNamed, this));
    }

    static void onHomeNamed(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        if (eol == 0 && info != nullptr) {
            {
                const std::lock_guard lock(impl.namesLock);
                impl.sinkName = info->name != nullptr ? info->name : "";
                const char* description =
                    pa_proplist_gets(info->proplist, PA_PROP_DEVICE_DESCRIPTION);
                impl.deviceName = description != nullptr ? description : impl.sinkName;
            }
            if (impl.output.load() != Output::Lost) impl.output.store(Output::Playing);
            impl.firstSearchDone = true;
            impl.signal();
            return;
        }
        // A sink that went away before it could be named is a loss like any other.
        if (eol < 0 && impl.output.load() == Output::Playing) impl.lose();
        impl.firstSearchDone = true;
        impl.signal();
    }

    // -- following the server -----------------------------------------------------------------

    static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                        void* self) {
        auto& impl = *static_cast<Impl*>(self);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
            impl.streamEvent(kind, index);
        else if (facility == PA_SUBSCRIPTION_EVENT_SINK)
            impl.sinkEvent(kind, index);
    }

    void streamEvent(unsigned kind, std::uint32_t index) {
        const Output now = output.load();
        if (now == Output::Searching && kind != PA_SUBSCRIPTION_EVENT_REMOVE) {
            search();
        } else if (index == stream && kind == PA_SUBSCRIPTION_EVENT_CHANGE &&
                   now == Output::Playing) {
            checkHome();
        } else if (index == stream && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            stream = PA_INVALID_INDEX;
        }
    }

    void sinkEvent(unsigned kind, std::uint32_t index) {
        const Output now = output.load();
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE && index == home && now == Output::Playing) {
            lose();
        } else if (kind == PA_SUBSCRIPTION_EVENT_NEW && now == Output::Lost) {
            run(pa_context_get_sink_info_by_index(context, index, &Impl::onSinkAppeared, this));
        }
    }

    // The stream changed: perhaps moved to another sink, by the listener or by the server
    // rescuing it from a sink that is going away. The server takes a sink off its list before
    // it tells anyone of the moves, so a home that is no longer there is a loss. That question
    // comes first, because every moment the stream plays on the other sink is heard there.
    void checkHome() {
        run(pa_context_get_sink_info_by_index(context, home, &Impl::onHomeChecked, this));
    }

    static void onHomeChecked(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        if (impl.output.load() != Output::Playing) return;
        if (eol < 0) {
            impl.lose();
        } else if (eol == 0 && info != nullptr && impl.stream != PA_INVALID_INDEX) {
            impl.run(pa_context_get_sink_input_info(impl.context, impl.stream,
                                                    &Impl::onStreamChanged, &impl));
        }
    }

    // The home is still there: a stream on another sink was moved there by the listener (a
    // mixer), and that sink is its home from now on.
    static void onStreamChanged(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        if (eol != 0 || info == nullptr || info->sink == impl.home) return;
        if (impl.output.load() == Output::Playing) impl.makeHome(info->sink);
    }

    void lose() {
        output.store(Output::Lost);
        if (options.onLost) options.onLost();
        if (stream != PA_INVALID_INDEX)
            run(pa_context_kill_sink_input(context, stream, nullptr, nullptr));
        stream = PA_INVALID_INDEX;
    }

    static void onSinkAppeared(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        if (eol != 0 || info == nullptr || info->name == nullptr) return;
        bool same = false;
        {
            const std::lock_guard lock(impl.namesLock);
            same = impl.sinkName == info->name;
        }
        if (!same || impl.output.load() != Output::Lost) return;
        impl.home = info->index;
        impl.output.store(Output::Returned);
    }

    // -- the connection -----------------------------------------------------------------------

    static void onContextState(pa_context* context, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                pa_context_set_subscribe_callback(context, &Impl::onEvent, &impl);
                impl.run(pa_context_subscribe(
                    context,
                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                        PA_SUBSCRIPTION_MASK_SINK_INPUT),
                    nullptr, nullptr));
                impl.search();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                impl.failed = true;
                impl.signal();
                break;
            default:
                break;
        }
    }
};

PulseSinkWatcher::PulseSinkWatcher(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
    Impl& impl = *impl_;
    impl.loop = pa_threaded_mainloop_new();
    if (impl.loop == nullptr) throw AudioDeviceError("PulseAudio: no main loop");
    impl.context = pa_context_new(pa_threaded_mainloop_get_api(impl.loop), "TOVU output watch");
    if (impl.context == nullptr) throw AudioDeviceError("PulseAudio: no context");
    pa_context_set_state_callback(impl.context, &Impl::onContextState, &impl);
    pa_threaded_mainloop_lock(impl.loop);
    const bool started =
        pa_context_connect(impl.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        pa_threaded_mainloop_start(impl.loop) >= 0;
    while (started && !impl.failed && !impl.firstSearchDone &&
           impl.output.load() == Output::Searching)
        pa_threaded_mainloop_wait(impl.loop);
    const bool connected = started && !impl.failed;
    pa_threaded_mainloop_unlock(impl.loop);
    if (!connected) throw AudioDeviceError("PulseAudio: no server answers");
}

PulseSinkWatcher::~PulseSinkWatcher() = default;

PulseSinkWatcher::Output PulseSinkWatcher::output() const {
    return impl_->output.load();
}

std::string PulseSinkWatcher::sinkName() const {
    const std::lock_guard lock(impl_->namesLock);
    return impl_->sinkName;
}

std::string PulseSinkWatcher::deviceName() const {
    const std::lock_guard lock(impl_->namesLock);
    return impl_->deviceName;
}

}  // namespace tovu::webaudio
