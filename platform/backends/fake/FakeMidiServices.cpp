/*
 * Plays the part of a MIDI driver in memory: devices are configured and scripted by the caller,
 * what is sent to outputs is recorded, and callbacks arrive as from a real driver. Scripted input
 * and finished output blocks become work items, which one driver thread takes in order and turns
 * into callbacks with the mutex released. An input's epoch, copied into its items, tells the
 * thread which of them are out of date. Stop, reset and close first change the session under the
 * mutex, then wait for callbacks in flight, and only then return or give callbacks of their own.
 */
#include "platform/backends/fake/FakeMidiServices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/WideText.h"
#include "platform/backends/shared/BackendRules.h"

namespace traqueta {
namespace {

using Clock = std::chrono::steady_clock;

// Both 16-bit halves at their maximum, the left channel in the low word and the right in the high
// one; a new output starts with it.
constexpr DWORD kFullVolume = 0xFFFFFFFF;

// The device (input port or output session) whose callback this thread is running, and how
// deeply. Stop, reset and close wait for the callbacks in flight on their device, except the
// ones of the calling thread itself: a callback that calls back into the fake for its own
// device must not wait for itself.
thread_local const void* tlDeliveringFor = nullptr;
thread_local int tlDeliveryDepth = 0;

// Marks the current thread as running a callback of `owner` for as long as the scope lives. Scopes
// nest as the callbacks do: each saves the pair it finds and its destructor puts that pair back,
// so a scope must end on the thread that made it.
class DeliveryScope {
public:
    explicit DeliveryScope(const void* owner)
        : previousOwner_(tlDeliveringFor), previousDepth_(tlDeliveryDepth) {
        // Entering the same owner again makes the depth 2; entering another device starts at 1,
        // and the outer value returns when that scope ends.
        tlDeliveryDepth = tlDeliveringFor == owner ? tlDeliveryDepth + 1 : 1;
        tlDeliveringFor = owner;
    }
    ~DeliveryScope() {
        tlDeliveringFor = previousOwner_;
        tlDeliveryDepth = previousDepth_;
    }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

private:
    const void* previousOwner_;
    int previousDepth_;
};

// Callbacks run only for a few instructions, so a yielding spin is enough here.
void AwaitDeliveries(const std::atomic<int>& inFlight, const void* owner) {
    // With own at 1 and two deliveries in flight, the loop ends when the other thread's is done
    // and the count reads 1. Elsewhere own is 0 and the count must fall to 0. Call this without
    // the state's mutex: a callback being waited for may need that mutex before it can return.
    const int own = tlDeliveringFor == owner ? tlDeliveryDepth : 0;
    while (inFlight.load() > own) std::this_thread::yield();
}

// An input device together with its one session: a second open is refused, so the next session
// reuses these fields. Ports are not removed while the fake lives, which is why a pointer to one
// may be used after the mutex is released.
struct InPort {
    FakeMidiServices::InputDevice config;
    bool present = true;  // false while the device is unplugged: not counted, not listed
    // The session; written under the mutex. InjectShort reads callback, instance and handle
    // without it, which is safe because they change only while `started` is false and no
    // delivery is in flight.
    bool open = false;
    // Keeps its old value after a close, so a look-up by handle has to test `open` as well.
    DWORD_PTR handle = 0;
    MidiCallbackProc callback = nullptr;
    DWORD_PTR instance = 0;
    // Zero from open until the first start, which Stamp answers with 0. A stop leaves it alone, so
    // the buffers of a later reset are still stamped from the last start.
    Clock::time_point startTime{};
    // Bumped by open, start, stop, reset and close: work queued before one of them is dropped.
    std::uint64_t epoch = 0;
    // The caller's headers in the order they were added; each piece of a system-exclusive message
    // takes one from the front.
    std::deque<PMidiHdr> queue;
    // Set and cleared under the mutex; read without it by InjectShort. Sequentially
    // consistent with `inFlight`: either a delivery sees false, or stop/reset/close sees the
    // delivery in flight and waits for it.
    std::atomic<bool> started{false};
    // Message callbacks under way, counted up before the call and down after it; AwaitDeliveries
    // watches this.
    std::atomic<int> inFlight{0};
};

// An output device and the record of what was sent to it. Record and volume belong to the device,
// so sessions open on it at the same time share them and they outlast a close.
struct OutPort {
    FakeMidiServices::OutputDevice config;
    bool present = true;
    std::vector<DWORD> shortMessages;
    std::vector<std::vector<std::uint8_t>> longMessages;
    DWORD volume = kFullVolume;
};

// One open of an output. Sessions are separate from devices because an output may be open several
// times, and they are held by shared_ptr so that a callback can finish with one that has already
// left the map.
struct OutSession {
    DWORD_PTR handle = 0;
    UINT device = 0;  // where it records: output 0 for the mapper
    bool mapper = false;
    MidiCallbackProc callback = nullptr;
    DWORD_PTR instance = 0;
    std::deque<PMidiHdr> pending;  // sent, MOM_DONE not yet given
    // A count and not a flag, as resets can overlap, from two threads or from a callback inside
    // one; the driver thread takes the session up again at 0.
    int resetting = 0;             // midiOutReset calls under way
    std::atomic<int> inFlight{0};
};

// One item for the driver thread. For input, `epoch` is the device's at the time of sending and is
// compared again on delivery; a negative timestamp asks for the time since the start.
struct Work {
    enum Kind { kShort, kSysex, kOutputDone } kind = kShort;
    UINT device = 0;
    DWORD message = 0;
    std::vector<std::uint8_t> bytes;
    std::int64_t timestamp = -1;
    std::uint64_t epoch = 0;
    DWORD_PTR handle = 0;  // kOutputDone: the session, or 0 for every session
};

// Our own wording for each result code.
const ErrorTexts kErrorTexts = {
    {{
        "No error.",                                        // 0
        "The operation failed for an unspecified reason.",  // 1
        "No installed device has this device number.",      // 2
        "The device driver could not be enabled.",          // 3
        "The device is already in use.",                    // 4
        "The handle does not belong to an open device.",    // 5
        "No driver is installed for the device.",           // 6
        "There is not enough memory for this operation.",   // 7
        "The device does not support this operation.",      // 8
        "There is no description for this error number.",   // 9
        "A flag passed to the function is invalid.",        // 10
        "A parameter passed to the function is invalid.",   // 11
        "The handle is being used by another thread.",      // 12
        "The given alias is not known.",                    // 13
        "The driver configuration store is damaged.",       // 14
        "The driver configuration key was not found.",      // 15
        "The driver configuration could not be read.",      // 16
        "The driver configuration could not be written.",   // 17
        "The driver configuration could not be deleted.",   // 18
        "The driver configuration value was not found.",    // 19
        "The driver did not answer through its callback.",  // 20
        "More data is waiting to be returned.",             // 21
    }},
    {{
        "The header has not been prepared for this device.",                     // 64
        "Buffers are still queued with the device; reset it before this call.",  // 65
        "The mapper has no MIDI setup to use.",                                  // 66
        "The device is busy sending other data; try again later.",               // 67
        "A device named in the current MIDI setup is not installed.",            // 68
        "The current MIDI setup is damaged.",                                    // 69
        "This operation is not possible in the mode the device was opened in.",  // 70
        "The driver kept the message and asks that it go no further.",           // 71
    }},
};

}  // namespace

// What the calling threads and the driver thread share, guarded by `mu`. The mutex is not
// recursive and callbacks may call the services, so it has to be released before a callback is
// run.
struct FakeMidiServices::State {
    mutable std::mutex mu;
    std::condition_variable workReady;
    std::condition_variable idle;
    std::deque<Work> work;
    // Both counters only grow. An item counts as finished after its callbacks have returned, so
    // WaitIdle compares these instead of looking for an empty queue, which is empty already while
    // the last item is being delivered.
    std::uint64_t enqueued = 0;
    std::uint64_t finished = 0;
    bool stopping = false;

    // Indexed by the order devices were added (a slot), which never changes; the device
    // numbers the services answer count only the devices present. InjectShort indexes
    // `inputs` without the mutex, so no device may be added while it runs.
    std::vector<std::unique_ptr<InPort>> inputs;
    std::vector<std::unique_ptr<OutPort>> outputs;
    std::map<DWORD_PTR, std::shared_ptr<OutSession>> outSessions;
    bool mapperPresent = true;
    std::string mapperName = "MIDI Mapper";
    // While true, sent blocks stay pending and the driver thread starts no further MOM_DONE; a
    // midiOutReset still returns them.
    bool holdOutputDone = false;
    HandleNumbers handles;

    std::vector<Call> calls;
    struct Failure {
        MMRESULT code;
        int times;  // < 0: until cleared
    };
    // The transparent comparison lets Enter look up a string_view without building a string.
    std::map<std::string, Failure, std::less<>> failures;

    std::thread driver;

    // ---- with `mu` held

    // The slot of device number `number` among the present ones, if there is one.
    template <typename Ports>
    static std::optional<UINT> SlotOf(const Ports& ports, UINT_PTR number) {
        // The number counts down only at ports that are present. With three slots and the middle
        // one unplugged, number 0 is slot 0, number 1 is slot 2 and number 2 is nothing.
        for (UINT slot = 0; slot < ports.size(); ++slot)
            if (ports[slot]->present && number-- == 0) return slot;
        return std::nullopt;
    }
    template <typename Ports>
    static UINT Present(const Ports& ports) {
        return static_cast<UINT>(
            std::count_if(ports.begin(), ports.end(), [](const auto& p) { return p->present; }));
    }
    InPort* InputAt(UINT_PTR number) {
        auto slot = SlotOf(inputs, number);
        return slot ? inputs[*slot].get() : nullptr;
    }

    // Logs the call; returns the scripted refusal, if any.
    std::optional<MMRESULT> Enter(const char* function, DWORD_PTR arg) {
        // Logged before any check, so calls that are refused or have bad arguments appear in the
        // list too.
        calls.push_back({function, arg});
        auto it = failures.find(std::string_view(function));
        if (it == failures.end()) return std::nullopt;
        MMRESULT code = it->second.code;
        // A count of 2 refuses two calls: it goes to 1, then to 0, which removes the entry. A
        // negative count is left as it is and refuses until cleared. The code is copied first
        // because erasing ends the iterator.
        if (it->second.times > 0 && --it->second.times == 0) failures.erase(it);
        return code;
    }

    void Enqueue(Work item) {
        work.push_back(std::move(item));
        ++enqueued;
        // The driver thread is the only one waiting here, so waking one is enough.
        workReady.notify_one();
    }

    // Does not ask whether the device is present: one unplugged while open keeps its session and
    // can still be stopped, reset and closed through its handle.
    InPort* FindInput(HMIDIIN handle) {
        auto value = reinterpret_cast<DWORD_PTR>(handle);
        for (auto& port : inputs)
            if (port->open && port->handle == value) return port.get();
        return nullptr;
    }

    std::shared_ptr<OutSession> FindOutput(HMIDIOUT handle) {
        auto it = outSessions.find(reinterpret_cast<DWORD_PTR>(handle));
        return it == outSessions.end() ? nullptr : it->second;
    }

    // The output device a number or an open handle stands for, as the volume and message
    // calls accept both; the mapper resolves to output 0.
    MMRESULT ResolveOutput(HMIDIOUT target, UINT& device) {
        auto value = reinterpret_cast<UINT_PTR>(target);
        if (auto session = FindOutput(target)) {
            device = session->device;
            return MMSYSERR_NOERROR;
        }
        // The mapper needs an output behind it and takes the first one present: with slot 0
        // unplugged that is slot 1.
        if (IsMapperId(value)) {
            auto first = SlotOf(outputs, 0);
            if (!mapperPresent || !first) return MMSYSERR_BADDEVICEID;
            device = *first;
            return MMSYSERR_NOERROR;
        }
        if (auto slot = SlotOf(outputs, value)) {
            device = *slot;
            return MMSYSERR_NOERROR;
        }
        // A value below kFirstHandle can only be meant as a device number; a higher one may be a
        // handle already closed, so it gets the handle error.
        return value < kFirstHandle ? MMSYSERR_BADDEVICEID : MMSYSERR_INVALHANDLE;
    }

    UINT RecordIndex(UINT device) const { return IsMapperId(device) ? 0 : device; }

    DWORD Stamp(const InPort& port, std::int64_t timestamp) const {
        // A scripted time is passed on unchanged, and 0 counts as scripted. Otherwise it is the
        // milliseconds since midiInStart, which wrap round in a DWORD after about 49.7 days.
        if (timestamp >= 0) return static_cast<DWORD>(timestamp);
        if (port.startTime == Clock::time_point{}) return 0;
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - port.startTime);
        return static_cast<DWORD>(ms.count());
    }

    // Ends input on `port`: nothing queued so far is delivered, and no new delivery starts.
    void EndInput(InPort& port) {
        // Both steps are needed. The flag stops InjectShort, which does not look at the epoch; the
        // epoch keeps queued work out even if input starts again before the driver thread reaches
        // it. Callbacks already in flight go on, so callers wait for them after releasing the
        // mutex.
        port.started.store(false);
        ++port.epoch;
    }

    // ---- driver thread

    void DriverLoop() {
        std::unique_lock lock(mu);
        for (;;) {
            workReady.wait(lock, [this] { return stopping || !work.empty(); });
            // Stopping comes before waiting work: what is still queued when the fake is destroyed
            // is not delivered.
            if (stopping) return;
            Work item = std::move(work.front());
            work.pop_front();
            // The delivery functions take the mutex themselves and must run callbacks without it.
            lock.unlock();
            switch (item.kind) {
                case Work::kShort:
                    DeliverShort(item);
                    break;
                case Work::kSysex:
                    DeliverSysex(item);
                    break;
                case Work::kOutputDone:
                    CompleteOutput(item.handle);
                    break;
            }
            lock.lock();
            // Counted for items that were dropped as well, otherwise WaitIdle would wait for them
            // without end.
            ++finished;
            idle.notify_all();
        }
    }

    // Call with the mutex held. The epoch catches what the flags miss: a message sent at epoch 3,
    // followed by a stop (4) and a start (5), is dropped although the device is running again.
    bool Deliverable(const InPort& port, std::uint64_t epoch) const {
        return port.open && port.present && port.started.load() && port.epoch == epoch;
    }

    void DeliverShort(const Work& item) {
        MidiCallbackProc callback;
        DWORD_PTR handle, instance;
        DWORD stamp;
        InPort* port;
        {
            std::lock_guard lock(mu);
            port = inputs[item.device].get();
            if (!Deliverable(*port, item.epoch)) return;
            // Copied under the mutex so that the callback can be run without it.
            callback = port->callback;
            handle = port->handle;
            instance = port->instance;
            stamp = Stamp(*port, item.timestamp);
            port->inFlight.fetch_add(1);  // under the mutex: stop/reset/close will wait for it
        }
        {
            DeliveryScope scope(port);
            Notify(callback, handle, MIM_DATA, instance, item.message, stamp);
        }
        // Lowered only once the callback has returned, because a stop that waits for this may
        // return at once to a caller who then frees what `instance` refers to.
        port->inFlight.fetch_sub(1);
    }

    // One header per round, each under a fresh look at the device, so a reset between two
    // headers (from any thread, the callback included) ends the block there.
    void DeliverSysex(const Work& item) {
        // A block of 600 bytes with three buffers of 256 queued comes back as 256, 256 and 88
        // bytes. With only two buffers queued, the two full ones are followed by a loss of 88. An
        // empty block gives no callback at all.
        std::size_t offset = 0;
        std::optional<DWORD> stamp;
        while (offset < item.bytes.size()) {
            MidiCallbackProc callback;
            DWORD_PTR handle, instance;
            PMidiHdr header = nullptr;
            InPort* port;
            std::size_t dropped = 0;
            {
                std::lock_guard lock(mu);
                port = inputs[item.device].get();
                if (!Deliverable(*port, item.epoch)) return;
                // Taken once, so the later pieces and a loss carry the same time as the first
                // piece.
                if (!stamp) stamp = Stamp(*port, item.timestamp);
                callback = port->callback;
                handle = port->handle;
                instance = port->instance;
                // Counted in before the two cases part, so each of them has to count out again
                // after its callback.
                port->inFlight.fetch_add(1);
                if (port->queue.empty()) {
                    dropped = item.bytes.size() - offset;
                } else {
                    header = port->queue.front();
                    port->queue.pop_front();
                    std::size_t n =
                        std::min<std::size_t>(item.bytes.size() - offset, header->dwBufferLength);
                    std::memcpy(header->lpData, item.bytes.data() + offset, n);
                    header->dwBytesRecorded = static_cast<DWORD>(n);
                    // Marked before the callback runs, since the callback may put this same header
                    // back in the queue.
                    MarkReturned(header);
                    offset += n;
                }
            }
            if (dropped > 0) {
                // No buffer: the rest of the block is lost, and the driver says how much.
                {
                    DeliveryScope scope(port);
                    Notify(callback, handle, kMimDataLost, instance, dropped, *stamp);
                }
                port->inFlight.fetch_sub(1);
                return;
            }
            {
                DeliveryScope scope(port);
                Notify(callback, handle, MIM_LONGDATA, instance,
                       reinterpret_cast<DWORD_PTR>(header), *stamp);
            }
            port->inFlight.fetch_sub(1);
        }
    }

    // Gives MOM_DONE for one block each round until nothing is left to finish; `only` 0 stands for
    // any session. The search starts afresh each round because a callback may send, reset or
    // close. An item may find nothing to do: after two sends, the first item can finish both
    // blocks.
    void CompleteOutput(DWORD_PTR only) {
        for (;;) {
            std::shared_ptr<OutSession> session;
            PMidiHdr header;
            {
                std::lock_guard lock(mu);
                // Looked at each round, so a hold set during a callback already keeps back the
                // next block.
                if (holdOutputDone) return;
                for (auto& [handle, candidate] : outSessions) {
                    if ((only == 0 || handle == only) && !candidate->pending.empty() &&
                        candidate->resetting == 0) {
                        // This copy keeps the session alive if its callback closes it, which takes
                        // it out of the map.
                        session = candidate;
                        break;
                    }
                }
                if (!session) return;
                header = session->pending.front();
                session->pending.pop_front();
                MarkReturned(header);
                // Raised under the same lock that saw `resetting` at 0: a reset either came first
                // and keeps this round away, or finds the count raised and waits for this
                // MOM_DONE.
                session->inFlight.fetch_add(1);
            }
            {
                DeliveryScope scope(session.get());
                Notify(session->callback, session->handle, MOM_DONE, session->instance,
                       reinterpret_cast<DWORD_PTR>(header), 0);
            }
            session->inFlight.fetch_sub(1);
        }
    }
};

// The thread holds a plain pointer to the State, which stays valid because the destructor joins
// the thread before the State goes.
FakeMidiServices::FakeMidiServices() : state_(std::make_unique<State>()) {
    state_->driver = std::thread([s = state_.get()] { s->DriverLoop(); });
}

// Must not run on the driver thread, that is from a callback it gives, since a thread cannot join
// itself.
FakeMidiServices::~FakeMidiServices() {
    {
        std::lock_guard lock(state_->mu);
        // Set under the mutex, so the driver thread cannot miss it between testing its condition
        // and going to sleep.
        state_->stopping = true;
    }
    state_->workReady.notify_all();
    state_->idle.notify_all();
    state_->driver.join();
}

// ---- configuration

void FakeMidiServices::AddInput(InputDevice device) {
    std::lock_guard lock(state_->mu);
    auto port = std::make_unique<InPort>();
    port->config = std::move(device);
    state_->inputs.push_back(std::move(port));
}

void FakeMidiServices::AddOutput(OutputDevice device) {
    std::lock_guard lock(state_->mu);
    auto port = std::make_unique<OutPort>();
    port->config = std::move(device);
    state_->outputs.push_back(std::move(port));
}

// An open session stays open with its buffers queued, and no callback tells of the change. The
// epoch moves in both directions, so what was sent while the device was away is dropped when it
// comes back. Device numbers after this one shift by one.
void FakeMidiServices::SetInputPresent(UINT slot, bool present) {
    std::lock_guard lock(state_->mu);
    if (slot >= state_->inputs.size()) return;
    InPort& port = *state_->inputs[slot];
    port.present = present;
    ++port.epoch;  // what was sent to it before it went is not delivered
}

// Open sessions stay; sending through them answers MIDIERR_NODEVICE until the output is present
// again, while blocks already pending are still finished.
void FakeMidiServices::SetOutputPresent(UINT slot, bool present) {
    std::lock_guard lock(state_->mu);
    if (slot < state_->outputs.size()) state_->outputs[slot]->present = present;
}

void FakeMidiServices::SetMapper(bool present, std::string name) {
    std::lock_guard lock(state_->mu);
    state_->mapperPresent = present;
    state_->mapperName = std::move(name);
}

// Replaces an earlier script for the same function. A count of 2 refuses the next two calls, a
// negative one refuses until cleared, and 0 takes the script away. The name must be spelled as the
// service passes it to Enter.
void FakeMidiServices::Fail(const std::string& function, MMRESULT code, int times) {
    std::lock_guard lock(state_->mu);
    if (times == 0)
        state_->failures.erase(function);
    else
        state_->failures[function] = {code, times};
}

void FakeMidiServices::ClearFailures() {
    std::lock_guard lock(state_->mu);
    state_->failures.clear();
}

std::vector<FakeMidiServices::Call> FakeMidiServices::Calls() const {
    std::lock_guard lock(state_->mu);
    return state_->calls;
}

std::vector<std::string> FakeMidiServices::CallNames() const {
    std::lock_guard lock(state_->mu);
    std::vector<std::string> names;
    names.reserve(state_->calls.size());
    for (const Call& c : state_->calls) names.push_back(c.name);
    return names;
}

void FakeMidiServices::ClearCalls() {
    std::lock_guard lock(state_->mu);
    state_->calls.clear();
}

// ---- input scripting

void FakeMidiServices::SendShort(UINT device, DWORD packedMessage, std::int64_t timestamp) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (device >= s.inputs.size()) return;
    Work item;
    item.kind = Work::kShort;
    item.device = device;
    item.message = packedMessage;
    item.timestamp = timestamp;
    // The epoch of this moment decides: a message sent before midiInStart is dropped even when the
    // start comes before the driver thread gets to it.
    item.epoch = s.inputs[device]->epoch;
    s.Enqueue(std::move(item));
}

// The whole block is one item, so other queued messages come before or after it and not between
// its pieces.
void FakeMidiServices::SendSysex(UINT device, std::vector<std::uint8_t> bytes,
                                 std::int64_t timestamp) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (device >= s.inputs.size()) return;
    Work item;
    item.kind = Work::kSysex;
    item.device = device;
    item.bytes = std::move(bytes);
    item.timestamp = timestamp;
    item.epoch = s.inputs[device]->epoch;
    s.Enqueue(std::move(item));
}

// Runs the callback on the calling thread, past the queue: it can overtake messages sent earlier
// and run beside a callback of the driver thread. The answer says whether the callback was called.
bool FakeMidiServices::InjectShort(UINT device, DWORD packedMessage, DWORD timestamp) {
    State& s = *state_;
    if (device >= s.inputs.size()) return false;
    InPort& port = *s.inputs[device];
    // Count ourselves in before looking at `started` (both sequentially consistent): a
    // concurrent stop/reset/close then either makes us see false or sees us and waits.
    port.inFlight.fetch_add(1);
    bool delivered = false;
    if (port.started.load()) {
        DeliveryScope scope(&port);
        Notify(port.callback, port.handle, MIM_DATA, port.instance, packedMessage, timestamp);
        delivered = true;
    }
    // Also needed when nothing was delivered, or the next stop would wait for a delivery that does
    // not exist.
    port.inFlight.fetch_sub(1);
    return delivered;
}

// Waits for what was queued before the call and not for work added later. It must not be called
// from a callback of the driver thread, whose own item cannot finish until the callback returns.
void FakeMidiServices::WaitIdle() {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    const std::uint64_t target = s.enqueued;
    s.idle.wait(lock, [&] { return s.finished >= target || s.stopping; });
}

// The list is a copy, but the headers in it are the caller's own and may be returned at any moment
// after this.
std::vector<PMidiHdr> FakeMidiServices::QueuedInputHeaders(UINT device) const {
    std::lock_guard lock(state_->mu);
    if (device >= state_->inputs.size()) return {};
    const auto& queue = state_->inputs[device]->queue;
    return {queue.begin(), queue.end()};
}

// ---- output inspection

std::vector<DWORD> FakeMidiServices::ShortMessages(UINT device) const {
    // Read by slot, so the record of an unplugged output can still be looked at; a slot that does
    // not exist gives an empty list.
    std::lock_guard lock(state_->mu);
    UINT i = state_->RecordIndex(device);
    return i < state_->outputs.size() ? state_->outputs[i]->shortMessages : std::vector<DWORD>{};
}

std::vector<std::vector<std::uint8_t>> FakeMidiServices::LongMessages(UINT device) const {
    std::lock_guard lock(state_->mu);
    UINT i = state_->RecordIndex(device);
    if (i >= state_->outputs.size()) return {};
    return state_->outputs[i]->longMessages;
}

void FakeMidiServices::HoldOutputDone(bool hold) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    s.holdOutputDone = hold;
    if (!hold) {
        // Handle 0 lets the driver thread finish the held blocks of each session. Their MOM_DONE
        // come on that thread, so wait with WaitIdle before looking for them.
        Work item;
        item.kind = Work::kOutputDone;
        s.Enqueue(std::move(item));
    }
}

std::size_t FakeMidiServices::PendingOutputHeaders(UINT device) const {
    std::lock_guard lock(state_->mu);
    UINT i = state_->RecordIndex(device);
    std::size_t n = 0;
    // Adds up the sessions on this slot, including one opened through the mapper, which keeps the
    // slot it was given.
    for (const auto& [handle, session] : state_->outSessions)
        if (session->device == i) n += session->pending.size();
    return n;
}

DWORD FakeMidiServices::Volume(UINT device) const {
    std::lock_guard lock(state_->mu);
    UINT i = state_->RecordIndex(device);
    return i < state_->outputs.size() ? state_->outputs[i]->volume : 0;
}

void FakeMidiServices::SetVolume(UINT device, DWORD volume) {
    std::lock_guard lock(state_->mu);
    UINT i = state_->RecordIndex(device);
    if (i < state_->outputs.size()) state_->outputs[i]->volume = volume;
}

// ---- MidiServices: input

UINT FakeMidiServices::midiInGetNumDevs() {
    std::lock_guard lock(state_->mu);
    // The service has no separate result code, so a scripted refusal comes back as the count
    // itself.
    if (auto refused = state_->Enter("midiInGetNumDevs", 0)) return *refused;
    return State::Present(state_->inputs);
}

MMRESULT FakeMidiServices::midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (auto refused = s.Enter("midiInGetDevCapsW", uDeviceID)) return *refused;
    const InPort* port = nullptr;
    port = s.InputAt(uDeviceID);
    // A device number is tried first; handles start above the device numbers.
    if (port == nullptr)
        port = s.FindInput(reinterpret_cast<HMIDIIN>(uDeviceID));  // a handle will do too
    if (port == nullptr) return MMSYSERR_BADDEVICEID;
    // Comes after the device check, so a wrong number is reported even when the pointer is null as
    // well. A size larger than the record is accepted.
    if (pmic == nullptr || cbmic < sizeof(MIDIINCAPSW)) return MMSYSERR_INVALPARAM;
    const InputDevice& d = port->config;
    *pmic = MIDIINCAPSW{};
    pmic->wMid = d.mid;
    pmic->wPid = d.pid;
    pmic->vDriverVersion = d.driverVersion;
    Utf8ToWide(d.name, pmic->szPname, MAXPNAMELEN);
    pmic->dwSupport = d.support;
    return MMSYSERR_NOERROR;
}

// Gives the name uncut, where the capabilities record has room for MAXPNAMELEN units. It takes
// device numbers but no handles, and as it does not go through Enter it is neither logged nor open
// to scripted failures.
MMRESULT FakeMidiServices::midiInGetFullName(UINT_PTR uDeviceID, std::string& name) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    const InPort* port = s.InputAt(uDeviceID);
    if (port == nullptr) return MMSYSERR_BADDEVICEID;
    name = port->config.name;
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiOutGetFullName(UINT_PTR uDeviceID, std::string& name) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (IsMapperId(uDeviceID)) {
        if (!s.mapperPresent) return MMSYSERR_BADDEVICEID;
        name = s.mapperName;
        return MMSYSERR_NOERROR;
    }
    const auto slot = State::SlotOf(s.outputs, uDeviceID);
    if (!slot) return MMSYSERR_BADDEVICEID;
    name = s.outputs[*slot]->config.name;
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) {
    {
        std::lock_guard lock(state_->mu);
        if (auto refused = state_->Enter("midiInGetErrorTextW", mmrError)) return *refused;
    }
    // The texts are constant, so only the log entry above needs the mutex.
    return CopyErrorText(kErrorTexts, mmrError, pszText, cchText);
}

// Opens the device stopped and gives MIM_OPEN on the calling thread before returning. The handle
// is stored for the caller before that callback, which may therefore use it. A number with no
// device is reported before bad arguments, and those before a device already open.
MMRESULT FakeMidiServices::midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                                      DWORD_PTR dwInstance, DWORD fdwOpen) {
    State& s = *state_;
    InPort* port;
    DWORD_PTR handle;
    {
        std::lock_guard lock(s.mu);
        if (auto refused = s.Enter("midiInOpen", uDeviceID)) return *refused;
        port = s.InputAt(uDeviceID);
        if (port == nullptr) return MMSYSERR_BADDEVICEID;
        if (MMRESULT r = CheckOpenArguments(phmi, dwCallback, fdwOpen)) return r;
        if (port->open) return MMSYSERR_ALLOCATED;
        port->open = true;
        port->handle = s.handles.Next();
        port->callback = reinterpret_cast<MidiCallbackProc>(dwCallback);
        port->instance = dwInstance;
        port->startTime = Clock::time_point{};
        ++port->epoch;
        handle = port->handle;
        *phmi = reinterpret_cast<HMIDIIN>(handle);
    }
    DeliveryScope scope(port);
    Notify(reinterpret_cast<MidiCallbackProc>(dwCallback), handle, MIM_OPEN, dwInstance, 0, 0);
    return MMSYSERR_NOERROR;
}

// Refused while buffers are queued, so a caller with buffers left resets first. MIM_CLOSE is given
// after the wait, once the deliveries in flight on other threads are over.
MMRESULT FakeMidiServices::midiInClose(HMIDIIN hmi) {
    State& s = *state_;
    InPort* port;
    MidiCallbackProc callback;
    DWORD_PTR handle, instance;
    {
        std::lock_guard lock(s.mu);
        if (auto refused = s.Enter("midiInClose", 0)) return *refused;
        port = s.FindInput(hmi);
        if (port == nullptr) return MMSYSERR_INVALHANDLE;
        if (!port->queue.empty()) return MIDIERR_STILLPLAYING;
        s.EndInput(*port);
        port->open = false;
        // Copied here because, once `open` is false and the mutex released, another thread may
        // open the device anew and overwrite them before MIM_CLOSE is given.
        callback = port->callback;
        handle = port->handle;
        instance = port->instance;
    }
    AwaitDeliveries(port->inFlight, port);
    DeliveryScope scope(port);
    Notify(callback, handle, MIM_CLOSE, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    std::lock_guard lock(state_->mu);
    auto arg = reinterpret_cast<DWORD_PTR>(pmh);
    if (auto refused = state_->Enter("midiInPrepareHeader", arg)) return *refused;
    if (state_->FindInput(hmi) == nullptr) return MMSYSERR_INVALHANDLE;
    // The handle only has to be open; the header is not recorded as belonging to it.
    return PrepareHeader(pmh, cbmh);
}

MMRESULT FakeMidiServices::midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    std::lock_guard lock(state_->mu);
    auto arg = reinterpret_cast<DWORD_PTR>(pmh);
    if (auto refused = state_->Enter("midiInUnprepareHeader", arg)) return *refused;
    if (state_->FindInput(hmi) == nullptr) return MMSYSERR_INVALHANDLE;
    return UnprepareHeader(pmh, cbmh);
}

// Works while stopped and while started. The header and its memory stay the caller's and must live
// until MIM_LONGDATA returns them.
MMRESULT FakeMidiServices::midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    std::lock_guard lock(state_->mu);
    auto arg = reinterpret_cast<DWORD_PTR>(pmh);
    if (auto refused = state_->Enter("midiInAddBuffer", arg)) return *refused;
    InPort* port = state_->FindInput(hmi);
    if (port == nullptr) return MMSYSERR_INVALHANDLE;
    // Checked before anything changes, so a refused header leaves both itself and the queue as
    // they were.
    if (MMRESULT r = CheckQueueable(pmh, cbmh)) return r;
    MarkQueued(pmh);
    port->queue.push_back(pmh);
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInStart(HMIDIIN hmi) {
    std::lock_guard lock(state_->mu);
    if (auto refused = state_->Enter("midiInStart", 0)) return *refused;
    InPort* port = state_->FindInput(hmi);
    if (port == nullptr) return MMSYSERR_INVALHANDLE;
    if (port->started.load()) return MMSYSERR_NOERROR;  // already running: the clock goes on
    ++port->epoch;                                      // what was sent while stopped never arrives
    port->startTime = Clock::now();
    // Comes last: from here InjectShort, which does not take the mutex, may deliver.
    port->started.store(true);
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiInStop(HMIDIIN hmi) {
    InPort* port;
    {
        std::lock_guard lock(state_->mu);
        if (auto refused = state_->Enter("midiInStop", 0)) return *refused;
        port = state_->FindInput(hmi);
        if (port == nullptr) return MMSYSERR_INVALHANDLE;
        // Buffers stay in the queue for the next start; returning them is left to midiInReset.
        state_->EndInput(*port);
    }
    AwaitDeliveries(port->inFlight, port);
    return MMSYSERR_NOERROR;
}

// Ends input and hands the queued buffers back empty on the calling thread, after which a close
// can succeed. The mutex is released for the wait and again for the callbacks, so the queue is
// taken only after the wait.
MMRESULT FakeMidiServices::midiInReset(HMIDIIN hmi) {
    State& s = *state_;
    InPort* port;
    {
        std::lock_guard lock(s.mu);
        if (auto refused = s.Enter("midiInReset", 0)) return *refused;
        port = s.FindInput(hmi);
        if (port == nullptr) return MMSYSERR_INVALHANDLE;
        s.EndInput(*port);
    }
    // The header a callback in flight is returning goes back first, and one it hands back to
    // the queue is returned with the others.
    AwaitDeliveries(port->inFlight, port);
    std::deque<PMidiHdr> returned;
    MidiCallbackProc callback;
    DWORD_PTR handle, instance;
    DWORD stamp;
    {
        std::lock_guard lock(s.mu);
        // Takes the whole queue in one step. A callback below that adds its buffer again puts it
        // in the queue now left empty, so this reset does not return it twice and the loop ends.
        returned.swap(port->queue);
        for (PMidiHdr header : returned) {
            // A length of 0 lets the receiver tell a buffer that is merely returned from one with
            // data.
            header->dwBytesRecorded = 0;
            MarkReturned(header);
        }
        stamp = s.Stamp(*port, -1);
        callback = port->callback;
        handle = port->handle;
        instance = port->instance;
    }
    DeliveryScope scope(port);
    for (PMidiHdr header : returned)
        Notify(callback, handle, MIM_LONGDATA, instance, reinterpret_cast<DWORD_PTR>(header),
               stamp);
    return MMSYSERR_NOERROR;
}

// ---- MidiServices: output

UINT FakeMidiServices::midiOutGetNumDevs() {
    std::lock_guard lock(state_->mu);
    if (auto refused = state_->Enter("midiOutGetNumDevs", 0)) return *refused;
    // The mapper is not counted; it is reached through its own id.
    return State::Present(state_->outputs);
}

MMRESULT FakeMidiServices::midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc, UINT cbmoc) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (auto refused = s.Enter("midiOutGetDevCapsW", uDeviceID)) return *refused;
    bool mapper = IsMapperId(uDeviceID);
    const OutPort* port = nullptr;
    if (!mapper) {
        if (auto slot = State::SlotOf(s.outputs, uDeviceID)) {
            port = s.outputs[*slot].get();
        } else if (auto session = s.FindOutput(reinterpret_cast<HMIDIOUT>(uDeviceID))) {
            // A session opened through the mapper is described as the mapper, although the output
            // behind it is known here.
            mapper = session->mapper;
            port = s.outputs[session->device].get();
        } else {
            return MMSYSERR_BADDEVICEID;
        }
    }
    if (mapper && !s.mapperPresent) return MMSYSERR_BADDEVICEID;
    if (pmoc == nullptr || cbmoc < sizeof(MIDIOUTCAPSW)) return MMSYSERR_INVALPARAM;
    *pmoc = MIDIOUTCAPSW{};
    if (mapper) {
        // The mapper has no configuration of its own: a default OutputDevice lends the identifiers
        // and channel mask, and voices, notes and support stay at the zeros set above.
        OutputDevice d;
        pmoc->wMid = d.mid;
        pmoc->wPid = d.pid;
        pmoc->vDriverVersion = d.driverVersion;
        Utf8ToWide(s.mapperName, pmoc->szPname, MAXPNAMELEN);
        pmoc->wTechnology = MOD_MAPPER;
        pmoc->wChannelMask = d.channelMask;
        return MMSYSERR_NOERROR;
    }
    const OutputDevice& d = port->config;
    pmoc->wMid = d.mid;
    pmoc->wPid = d.pid;
    pmoc->vDriverVersion = d.driverVersion;
    Utf8ToWide(d.name, pmoc->szPname, MAXPNAMELEN);
    pmoc->wTechnology = d.technology;
    pmoc->wVoices = d.voices;
    pmoc->wNotes = d.notes;
    pmoc->wChannelMask = d.channelMask;
    pmoc->dwSupport = d.support;
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiOutGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) {
    {
        std::lock_guard lock(state_->mu);
        if (auto refused = state_->Enter("midiOutGetErrorTextW", mmrError)) return *refused;
    }
    return CopyErrorText(kErrorTexts, mmrError, pszText, cchText);
}

// Each open makes a session with a handle of its own, so an output that is already open is not
// refused.
MMRESULT FakeMidiServices::midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback,
                                       DWORD_PTR dwInstance, DWORD fdwOpen) {
    State& s = *state_;
    std::shared_ptr<OutSession> session;
    {
        std::lock_guard lock(s.mu);
        if (auto refused = s.Enter("midiOutOpen", uDeviceID)) return *refused;
        bool mapper = IsMapperId(uDeviceID);
        // The mapper takes the first output present now. The session stores the slot and not the
        // number, so it stays on that output when others come and go.
        auto slot = State::SlotOf(s.outputs, mapper ? 0 : uDeviceID);
        if (!slot || (mapper && !s.mapperPresent)) return MMSYSERR_BADDEVICEID;
        if (MMRESULT r = CheckOpenArguments(phmo, dwCallback, fdwOpen)) return r;
        session = std::make_shared<OutSession>();
        session->handle = s.handles.Next();
        session->device = *slot;
        session->mapper = mapper;
        session->callback = reinterpret_cast<MidiCallbackProc>(dwCallback);
        session->instance = dwInstance;
        // In the map before MOM_OPEN is given, so the callback can already use the handle.
        s.outSessions.emplace(session->handle, session);
        *phmo = reinterpret_cast<HMIDIOUT>(session->handle);
    }
    DeliveryScope scope(session.get());
    Notify(session->callback, session->handle, MOM_OPEN, session->instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiOutClose(HMIDIOUT hmo) {
    State& s = *state_;
    std::shared_ptr<OutSession> session;
    {
        std::lock_guard lock(s.mu);
        if (auto refused = s.Enter("midiOutClose", 0)) return *refused;
        session = s.FindOutput(hmo);
        if (!session) return MMSYSERR_INVALHANDLE;
        // Blocks still pending, for instance under a hold, have to be finished or reset before the
        // close.
        if (!session->pending.empty()) return MIDIERR_STILLPLAYING;
        // Gone from the map first, so no later call finds the handle; the local pointer keeps the
        // session for MOM_CLOSE.
        s.outSessions.erase(session->handle);
    }
    // A block leaves `pending` before its MOM_DONE is given, so that callback may still be running
    // although the check above passed.
    AwaitDeliveries(session->inFlight, session.get());
    DeliveryScope scope(session.get());
    Notify(session->callback, session->handle, MOM_CLOSE, session->instance, 0, 0);
    return MMSYSERR_NOERROR;
}

// Finished when it returns: the message is recorded as it came, with nothing queued and no
// callback.
MMRESULT FakeMidiServices::midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
    std::lock_guard lock(state_->mu);
    if (auto refused = state_->Enter("midiOutShortMsg", dwMsg)) return *refused;
    auto session = state_->FindOutput(hmo);
    if (!session) return MMSYSERR_INVALHANDLE;
    OutPort& port = *state_->outputs[session->device];
    if (!port.present) return MIDIERR_NODEVICE;  // unplugged while open
    port.shortMessages.push_back(dwMsg);
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    std::lock_guard lock(state_->mu);
    auto arg = reinterpret_cast<DWORD_PTR>(pmh);
    if (auto refused = state_->Enter("midiOutPrepareHeader", arg)) return *refused;
    if (!state_->FindOutput(hmo)) return MMSYSERR_INVALHANDLE;
    return PrepareHeader(pmh, cbmh);
}

MMRESULT FakeMidiServices::midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    std::lock_guard lock(state_->mu);
    auto arg = reinterpret_cast<DWORD_PTR>(pmh);
    if (auto refused = state_->Enter("midiOutUnprepareHeader", arg)) return *refused;
    if (!state_->FindOutput(hmo)) return MMSYSERR_INVALHANDLE;
    return UnprepareHeader(pmh, cbmh);
}

MMRESULT FakeMidiServices::midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    auto arg = reinterpret_cast<DWORD_PTR>(pmh);
    if (auto refused = s.Enter("midiOutLongMsg", arg)) return *refused;
    auto session = s.FindOutput(hmo);
    if (!session) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = CheckQueueable(pmh, cbmh)) return r;
    if (!s.outputs[session->device]->present) return MIDIERR_NODEVICE;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pmh->lpData);
    // Copies the bytes at once, so the record holds what the buffer held at the time of the call.
    // The length is dwBufferLength; dwBytesRecorded plays no part.
    s.outputs[session->device]->longMessages.emplace_back(bytes, bytes + pmh->dwBufferLength);
    MarkQueued(pmh);
    // From here the header must stay alive until MOM_DONE returns it.
    session->pending.push_back(pmh);
    // Under a hold no item is queued; letting go queues one that covers the sessions with blocks
    // waiting.
    if (!s.holdOutputDone) {
        Work item;
        item.kind = Work::kOutputDone;
        item.handle = session->handle;
        s.Enqueue(std::move(item));
    }
    return MMSYSERR_NOERROR;
}

// Returns the pending blocks with MOM_DONE on the calling thread, even under a hold. Their bytes
// were recorded when they were sent and stay in the record.
MMRESULT FakeMidiServices::midiOutReset(HMIDIOUT hmo) {
    State& s = *state_;
    std::shared_ptr<OutSession> session;
    {
        std::lock_guard lock(s.mu);
        if (auto refused = s.Enter("midiOutReset", 0)) return *refused;
        session = s.FindOutput(hmo);
        if (!session) return MMSYSERR_INVALHANDLE;
        ++session->resetting;  // the driver thread leaves the session alone from here
    }
    // A MOM_DONE the driver thread is giving right now comes first, and a block its callback
    // sends again is returned with the others.
    AwaitDeliveries(session->inFlight, session.get());
    std::deque<PMidiHdr> returned;
    {
        std::lock_guard lock(s.mu);
        // Empties `pending` in one step: a block sent from a callback below lands in the emptied
        // list and is left to the end of the function, so the loop cannot go on for ever.
        returned.swap(session->pending);
        for (PMidiHdr header : returned) MarkReturned(header);
    }
    {
        DeliveryScope scope(session.get());
        for (PMidiHdr header : returned)
            Notify(session->callback, session->handle, MOM_DONE, session->instance,
                   reinterpret_cast<DWORD_PTR>(header), 0);
    }
    std::lock_guard lock(s.mu);
    // The decrement stands first so that it happens in any case. The new item is needed because
    // the one queued by the send may already have run and passed over the session while
    // `resetting` was above 0; without it such a block would stay pending. Under a hold, the
    // release takes care of it.
    if (--session->resetting == 0 && !session->pending.empty() && !s.holdOutputDone) {
        Work item;  // blocks sent by our own callbacks above
        item.kind = Work::kOutputDone;
        item.handle = session->handle;
        s.Enqueue(std::move(item));
    }
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiOutGetVolume(HMIDIOUT hmo, LPDWORD pdwVolume) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (auto refused = s.Enter("midiOutGetVolume", reinterpret_cast<DWORD_PTR>(hmo)))
        return *refused;
    UINT device;
    if (MMRESULT r = s.ResolveOutput(hmo, device)) return r;
    // A target that cannot be resolved is reported before a null pointer.
    if (pdwVolume == nullptr) return MMSYSERR_INVALPARAM;
    *pdwVolume = s.outputs[device]->volume;
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMidiServices::midiOutSetVolume(HMIDIOUT hmo, DWORD dwVolume) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (auto refused = s.Enter("midiOutSetVolume", dwVolume)) return *refused;
    UINT device;
    if (MMRESULT r = s.ResolveOutput(hmo, device)) return r;
    // Stored with the device, so other sessions on it read the new value too.
    s.outputs[device]->volume = dwVolume;
    return MMSYSERR_NOERROR;
}

namespace {

// Only checks the arguments: nothing is cached, and the table is neither read nor written. The
// order decides which error is given when several apply. The operations run from MIDI_CACHE_ALL
// (1) to MIDI_UNCACHE (4), so 0 and 5 are refused.
MMRESULT CheckCaching(const std::shared_ptr<OutSession>& session, DWORD support, LPWORD table,
                      UINT operation) {
    if (!session) return MMSYSERR_INVALHANDLE;
    if (!(support & MIDICAPS_CACHE)) return MMSYSERR_NOTSUPPORTED;
    if (table == nullptr) return MMSYSERR_INVALPARAM;
    if (operation < MIDI_CACHE_ALL || operation > MIDI_UNCACHE) return MMSYSERR_INVALFLAG;
    return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT FakeMidiServices::midiOutCachePatches(HMIDIOUT hmo, UINT /*uBank*/, LPWORD pwpa,
                                               UINT fuCache) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (auto refused = s.Enter("midiOutCachePatches", 0)) return *refused;
    auto session = s.FindOutput(hmo);
    // The session is tested before it is used to reach the device. An unknown handle gets 0 here
    // and is refused for the handle; the mapper gets 0 and answers that caching is not supported.
    DWORD support = session && !session->mapper ? s.outputs[session->device]->config.support : 0;
    return CheckCaching(session, support, pwpa, fuCache);
}

MMRESULT FakeMidiServices::midiOutCacheDrumPatches(HMIDIOUT hmo, UINT /*uPatch*/, LPWORD pwkya,
                                                   UINT fuCache) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (auto refused = s.Enter("midiOutCacheDrumPatches", 0)) return *refused;
    auto session = s.FindOutput(hmo);
    // The mapper counts as having no cache support here too, whatever the output behind it is
    // configured with.
    DWORD support = session && !session->mapper ? s.outputs[session->device]->config.support : 0;
    return CheckCaching(session, support, pwkya, fuCache);
}

MMRESULT FakeMidiServices::midiOutMessage(HMIDIOUT hmo, UINT /*uMsg*/, DWORD_PTR /*dw1*/,
                                          DWORD_PTR /*dw2*/) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (auto refused = s.Enter("midiOutMessage", reinterpret_cast<DWORD_PTR>(hmo))) return *refused;
    UINT device;
    // Resolved only so that a bad handle or number gets its own error; a valid target is always
    // told that the message is not supported.
    if (MMRESULT r = s.ResolveOutput(hmo, device)) return r;
    return MMSYSERR_NOTSUPPORTED;  // no driver-specific messages here
}

// ---- error texts

const char* FakeMidiServices::ErrorText(MMRESULT code) { return ErrorTextOf(kErrorTexts, code); }

}  // namespace traqueta
