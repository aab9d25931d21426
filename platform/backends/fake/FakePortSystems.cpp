#include "platform/backends/fake/FakePortSystems.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace traqueta {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A port of another program. `id` tells its lives apart: one that comes back is a new port
// under the old name, and a connection to the old one does not reach it.
struct Peer {
    std::string name;
    PortSystem api;
    bool source;
    bool present = true;
    std::uint64_t id = 0;
    std::vector<std::vector<std::uint8_t>> received;
};

// Slot in `lost`: kAlsa is 0, and every other value shares slot 1.
std::size_t Index(PortSystem api) { return api == PortSystem::kAlsa ? 0 : 1; }

}  // namespace

class FakeInputEnd;
class FakeOutputEnd;

// Shared by the public object, the ends and the delivery thread. Ends refer back to it by plain
// reference, so it has to outlive their use.
struct FakePortSystems::State {
    mutable std::mutex mu;
    std::condition_variable wake;
    std::condition_variable idle;
    std::vector<Peer> peers;
    // Starts at 1 because id 0 means "not connected" in the ends.
    std::uint64_t nextId = 1;
    // Atomic because the ends' Lost() and LoseSystem touch it without taking `mu`.
    std::atomic<bool> lost[2] = {false, false};

    std::vector<std::shared_ptr<FakeInputEnd>> inputs;  // every end made
    std::vector<std::shared_ptr<FakeOutputEnd>> outputs;
    std::vector<std::shared_ptr<MidiInputPort>> idleInputs;
    std::vector<std::shared_ptr<MidiOutputPort>> idleOutputs;

    struct Work {
        bool arrival = false;  // an announcement, or bytes from a source
        std::string name;
        // The source's id when the item was queued, or for an arrival the id of the new port.
        std::uint64_t from = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Work> work;
    // Running totals that never go back: their difference is the work still queued or in hand,
    // which `work.size()` alone would miss while an item is being delivered.
    std::uint64_t queued = 0;
    std::uint64_t delivered = 0;
    bool stopping = false;
    std::thread delivery;

    // ---- with `mu` held

    // The present port of that name and direction.
    Peer* Present(const std::string& name, bool source) {
        for (Peer& p : peers)
            if (p.present && p.source == source && p.name == name && !lost[Index(p.api)].load())
                return &p;
        return nullptr;
    }
    // Queue and count change under the same lock, so WaitIdle never sees an item that is not
    // counted.
    void Post(Work item) {
        work.push_back(std::move(item));
        ++queued;
        wake.notify_one();
    }
    std::vector<SystemPortRef> List(bool source) {
        std::vector<SystemPortRef> list;
        for (const Peer& p : peers)
            if (p.present && p.source == source && !lost[Index(p.api)].load())
                list.push_back({p.api, p.name});
        return list;
    }

    void Run();
};

// Our input end. The connection is the id of the source's port (0: none), which the system
// clears when that port goes; the name stays, so the end can follow the port when it is back.
class FakeInputEnd final : public MidiInputPort {
public:
    FakeInputEnd(FakePortSystems::State& system, PortSystem api) : system_(system), api_(api) {}
    ~FakeInputEnd() override { Stop(); }

    PortSystem System() const override { return api_; }
    bool Lost() const override { return system_.lost[Index(api_)].load(); }

    // A failed connect still drops the earlier connection, since Disconnect comes first. Looking
    // up the port and storing its id under one lock keeps Remove from slipping in between, which
    // would leave the end holding the id of a port already gone.
    MMRESULT Connect(const std::string& source, const InputBinding& binding) override {
        Disconnect();
        std::lock_guard lock(system_.mu);
        const Peer* peer = system_.Present(source, true);
        if (peer == nullptr) return MMSYSERR_BADDEVICEID;
        name_ = source;
        peer_.store(peer->id);
        Bind(binding);
        return MMSYSERR_NOERROR;
    }
    void Disconnect() override {
        Stop();
        name_.clear();
        peer_.store(0);
    }

    // ---- the system's side, with its lock held
    void PortGone(std::uint64_t id) {
        std::uint64_t expected = id;
        // Clears the connection only if it is to that port. With peer_ at 5, a call for port 3
        // changes nothing but the local `expected`.
        peer_.compare_exchange_strong(expected, 0);
    }

    // ---- the delivery thread
    void Deliver(std::uint64_t from, const std::vector<std::uint8_t>& bytes) {
        if (!Enter()) return;
        // Matching by id drops bytes queued by an earlier life of the port: played as id 3, they
        // do not reach an end that now holds id 4. An unconnected end holds 0, hence the separate
        // test for 0.
        if (from != 0 && peer_.load() == from) {
            const auto since =
                std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start_);
            Receive(bytes.data(), bytes.size(), StampAt(since));
        }
        Leave();
    }
    // A port appeared: ours again, if it has our source's name and the old one is gone.
    void Arrived(const std::string& name, std::uint64_t id) {
        if (!Enter()) return;  // stopped: the next start looks for it
        // An end that still has a connection keeps it; only one whose id was cleared takes the new
        // port.
        if (peer_.load() == 0 && !name_.empty() && name == name_) peer_.store(id);
        Leave();
    }

private:
    // Start, while stopped: a source that came back meanwhile is connected again.
    void AwaitConnection() override {
        if (name_.empty() || peer_.load() != 0) return;
        std::lock_guard lock(system_.mu);
        if (const Peer* peer = system_.Present(name_, true)) peer_.store(peer->id);
    }
    void ClockStarted() override { start_ = SteadyClock::now(); }

    FakePortSystems::State& system_;
    const PortSystem api_;
    std::string name_;  // written while stopped
    // Atomic because the delivery thread reads it without the system's lock, while Remove clears
    // it with that lock held.
    std::atomic<std::uint64_t> peer_{0};
    SteadyClock::time_point start_{};
};

class FakeOutputEnd final : public MidiOutputPort {
public:
    FakeOutputEnd(FakePortSystems::State& system, PortSystem api) : system_(system), api_(api) {}

    PortSystem System() const override { return api_; }
    bool Lost() const override { return system_.lost[Index(api_)].load(); }

    // Unlike the input end, a failed connect leaves the earlier name and connection as they were.
    MMRESULT Connect(const std::string& destination) override {
        std::lock_guard lock(system_.mu);
        const Peer* peer = system_.Present(destination, false);
        if (peer == nullptr) return MMSYSERR_BADDEVICEID;
        name_ = destination;
        peer_ = peer->id;
        return MMSYSERR_NOERROR;
    }
    void Disconnect() override {
        std::lock_guard lock(system_.mu);
        name_.clear();
        peer_ = 0;
    }
    SendResult Send(const std::uint8_t* bytes, std::size_t size) override {
        if (Lost()) return SendResult::kGone;
        // A message of exactly 16384 bytes passes; 16385 is refused whole and nothing is stored.
        if (size > FakePortSystems::kMaxMessage) return SendResult::kTooLong;
        std::lock_guard lock(system_.mu);
        // The destination came back under its name since the last send: connected again.
        if (peer_ == 0 && !name_.empty())
            if (const Peer* peer = system_.Present(name_, false)) peer_ = peer->id;
        // The bytes are recorded before Send returns, without the delivery thread, so Received
        // shows them at once and WaitIdle is not needed for outputs.
        for (Peer& p : system_.peers)
            if (peer_ != 0 && p.id == peer_) p.received.emplace_back(bytes, bytes + size);
        return SendResult::kSent;  // to no one while it is gone, as the systems do
    }
    std::size_t MaxMessageSize() override { return FakePortSystems::kMaxMessage; }

    // With the system's lock held.
    void PortGone(std::uint64_t id) {
        if (peer_ == id) peer_ = 0;
    }

private:
    FakePortSystems::State& system_;
    const PortSystem api_;
    std::string name_;  // with the system's lock held
    // Guarded by the system's lock like `name_`, so it need not be atomic as the input end's is.
    std::uint64_t peer_ = 0;
};

void FakePortSystems::State::Run() {
    std::unique_lock lock(mu);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !work.empty(); });
        // Tested before the queue is looked at, so a stop wins over work that is still waiting.
        if (stopping) return;
        Work item = std::move(work.front());
        work.pop_front();
        // The copied pointers keep the ends alive and the loop valid while TakeInput may add to
        // `inputs`.
        const auto ends = inputs;  // ends are only ever added
        // Delivery runs unlocked because Send and Play take this same non-recursive mutex; holding
        // it would deadlock a receiver that calls either.
        lock.unlock();
        for (const auto& end : ends) {
            if (item.arrival)
                end->Arrived(item.name, item.from);
            else
                end->Deliver(item.from, item.bytes);
        }
        lock.lock();
        // Counted only after every end has had the item, so a waiter woken by it finds the
        // delivery finished.
        ++delivered;
        idle.notify_all();
    }
}

FakePortSystems::FakePortSystems(std::string clientName)
    : clientName_(std::move(clientName)), state_(std::make_unique<State>()) {
    // Started in the body, once `state_` is built. The thread keeps the raw pointer, which stays
    // good because the destructor joins it before the state is freed.
    state_->delivery = std::thread([s = state_.get()] { s->Run(); });
}

FakePortSystems::~FakePortSystems() {
    {
        std::lock_guard lock(state_->mu);
        // Set under the lock: otherwise it could fall between the thread's test and its sleep, and
        // the wake-up would be lost.
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_->idle.notify_all();
    state_->delivery.join();
}

void FakePortSystems::AddSource(const std::string& name, PortSystem api) {
    std::lock_guard lock(state_->mu);
    state_->peers.push_back({name, api, true, true, state_->nextId++, {}});
}

void FakePortSystems::AddDestination(const std::string& name, PortSystem api) {
    std::lock_guard lock(state_->mu);
    state_->peers.push_back({name, api, false, true, state_->nextId++, {}});
}

// The record stays in the list marked absent, so what it received can still be read and Restore
// can find it.
void FakePortSystems::Remove(const std::string& name) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    for (Peer& p : s.peers) {
        if (!p.present || p.name != name) continue;
        p.present = false;
        for (const auto& end : s.inputs) end->PortGone(p.id);
        for (const auto& end : s.outputs) end->PortGone(p.id);
    }
}

void FakePortSystems::Restore(const std::string& name) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    auto it = std::find_if(s.peers.begin(), s.peers.end(),
                           [&](const Peer& p) { return !p.present && p.name == name; });
    if (it == s.peers.end()) return;
    Peer back = std::move(*it);
    s.peers.erase(it);
    back.present = true;
    back.id = s.nextId++;
    // Queued under the lock, so bytes played afterwards stand behind the arrival and running ends
    // have reconnected before they come. Destinations need no announcement, as an output end looks
    // for its port when it sends.
    if (back.source) s.Post({true, back.name, back.id, {}});
    // The record moves with its `received` list, so a destination's history spans its absences.
    s.peers.push_back(std::move(back));
}

// Ports and connections are left as they are; listing, lookup and taking ends read the flag.
void FakePortSystems::LoseSystem(PortSystem api) { state_->lost[Index(api)].store(true); }

void FakePortSystems::Play(const std::string& source, std::vector<std::uint8_t> bytes) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    const Peer* peer = s.Present(source, true);
    if (peer == nullptr) return;
    s.Post({false, source, peer->id, std::move(bytes)});
}

void FakePortSystems::WaitIdle() {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    // Fixed at entry, so later plays do not prolong the wait: with 5 queued and 3 delivered it
    // returns at 5, even if a sixth has been added.
    const std::uint64_t target = s.queued;
    s.idle.wait(lock, [&] { return s.delivered >= target || s.stopping; });
}

std::vector<std::vector<std::uint8_t>> FakePortSystems::Received(
    const std::string& destination) const {
    std::lock_guard lock(state_->mu);
    // Presence is not tested, so a destination that has gone still answers. An unknown name gives
    // an empty list.
    for (const Peer& p : state_->peers)
        if (!p.source && p.name == destination) return p.received;
    return {};
}

int FakePortSystems::EndsMade() const {
    std::lock_guard lock(state_->mu);
    // Counts ends created, not ends in use: taking one, giving it back and taking it again on the
    // same system counts 1.
    return static_cast<int>(state_->inputs.size() + state_->outputs.size());
}

std::vector<SystemPortRef> FakePortSystems::Sources() {
    std::lock_guard lock(state_->mu);
    return state_->List(true);
}

std::vector<SystemPortRef> FakePortSystems::Destinations() {
    std::lock_guard lock(state_->mu);
    return state_->List(false);
}

// Reuses the idle end of that system that was given back first and makes a new one only if there
// is none. Returns null once the system is lost, even if idle ends remain.
std::shared_ptr<MidiInputPort> FakePortSystems::TakeInput(PortSystem api) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (s.lost[Index(api)].load()) return nullptr;
    for (auto it = s.idleInputs.begin(); it != s.idleInputs.end(); ++it) {
        if ((*it)->System() != api) continue;
        auto port = std::move(*it);
        s.idleInputs.erase(it);
        return port;
    }
    s.inputs.push_back(std::make_shared<FakeInputEnd>(s, api));
    return s.inputs.back();
}

std::shared_ptr<MidiOutputPort> FakePortSystems::TakeOutput(PortSystem api) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    if (s.lost[Index(api)].load()) return nullptr;
    for (auto it = s.idleOutputs.begin(); it != s.idleOutputs.end(); ++it) {
        if ((*it)->System() != api) continue;
        auto port = std::move(*it);
        s.idleOutputs.erase(it);
        return port;
    }
    s.outputs.push_back(std::make_shared<FakeOutputEnd>(s, api));
    return s.outputs.back();
}

// Only the idle list gains an entry. The end has stayed in `inputs` all along, so it is still told
// of ports that go and of each delivery.
void FakePortSystems::GiveBack(std::shared_ptr<MidiInputPort> port) {
    std::lock_guard lock(state_->mu);
    state_->idleInputs.push_back(std::move(port));
}

void FakePortSystems::GiveBack(std::shared_ptr<MidiOutputPort> port) {
    std::lock_guard lock(state_->mu);
    state_->idleOutputs.push_back(std::move(port));
}

}  // namespace traqueta
