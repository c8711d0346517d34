// The frame ring's writer against every interleaving with its reader: a
// depth-first search over the states of N writes (the ring's own code,
// frame_ring::WritePicture, driven one header access at a time) and a
// reader that follows the card-output program's rule: test the flag of the
// slot after ReadIndex, copy the slot (a start and an end, so that a write
// in between shows as a tear), clear the flag, move ReadIndex. The reader
// may die after any of its steps and start again later, keeping its side
// as it is, keeping it as the stand-in does (which, with three slots or
// more and nothing waiting, clears the flag of the slot at ReadIndex), or
// resetting it as a new header has it (ReadIndex 1, every flag 0). The writer's bounded wait
// either sees room or runs out, whichever the search picks.
//
// Checked at every state: no picture is read torn; the pictures read come
// in the order written (a picture may be read again, never an earlier one);
// while the reader runs undisturbed and the writer is between pictures, the
// flags are exactly the slots from the reader's place + 1 up to
// WriteIndex - 1; a wait that ran out is never followed by another for the
// same picture. Once the last picture is written, a reader that runs (or
// a new one) reads the newest picture within SlotCount takes and nothing
// after it.
//
// The writer's steps are replayed: its state inside a picture is the list
// of values its header accesses have read so far, so a step runs the
// function again from its start on those values and performs the one next
// access. States are remembered by a hash of their bytes, so every state
// is explored once.

#include "link/FrameRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kMaxSlots = 8;
constexpr std::size_t kMaxTrace = 96;   // header accesses within one picture

enum Phase : std::uint8_t { Idle, Tested, Copying, Copied, Cleared };
enum WriterPhase : std::uint8_t { Waiting, Inside, Draining, DrainInside, Done };

struct State {
    std::uint8_t read = 0, write = 0;
    std::array<std::uint8_t, kMaxSlots> flag{};
    std::array<std::uint8_t, kMaxSlots> picture{};   // id of the picture in the slot, 0: the one before
    std::array<std::uint8_t, kMaxSlots> writing{};   // the writer is inside the slot's pixels
    // Writer.
    std::uint8_t written = 0;   // pictures published
    std::uint8_t wphase = Waiting;
    std::uint8_t waitRanOut = 0;
    std::vector<std::uint8_t> trace;
    // Reader.
    std::uint8_t alive = 1, phase = Idle, next = 0, dirty = 0, copyId = 0;
    std::uint8_t deathsLeft = 1, restartsLeft = 1;
    std::uint8_t lastShown = 0, takesSinceDone = 0;
    // 2: the reader died or started again since the writer's last picture
    // began; 1: a picture that began after that is being written; 0: none.
    std::uint8_t disturbed = 0;
    // A reset of the reader's side after the last picture began: its flags
    // are gone and no picture comes to give them back.
    std::uint8_t resetLate = 0;
    // The picture being written (or the one written) is the last one.
    std::uint8_t last = 0;

    std::string Key(int n) const
    {
        std::string k;
        k.reserve(48 + trace.size());
        k.push_back(char(read));
        k.push_back(char(write));
        // Pictures written before the last one read are all alike from
        // here on: reading any of them again is out of order.
        auto id = [&](std::uint8_t p) { return char(p < lastShown ? 0 : p); };
        for (int i = 0; i < n; ++i) {
            k.push_back(char(flag[i]));
            k.push_back(id(picture[i]));
            k.push_back(char(writing[i]));
        }
        k.push_back(id(copyId));
        for (std::uint8_t b : {written, wphase, waitRanOut, alive, phase, next, dirty, deathsLeft, restartsLeft,
                               lastShown, takesSinceDone, disturbed, resetLate, last})
            k.push_back(char(b));
        k.push_back(char(trace.size()));
        k.append(trace.begin(), trace.end());
        return k;
    }

    std::string Describe(int n) const
    {
        std::string s = "R=" + std::to_string(read) + " W=" + std::to_string(write) + " flags ";
        for (int i = 0; i < n; ++i) s += char('0' + flag[i]);
        s += " pictures ";
        for (int i = 0; i < n; ++i) s += std::to_string(picture[i]) + (writing[i] ? "*" : "") + (i + 1 < n ? "," : "");
        static const char* phases[] = {"idle", "tested", "copying", "copied", "cleared"};
        s += std::string(" reader ") + (alive ? "" : "dead ") + phases[phase] + " slot " + std::to_string(next);
        s += " shown " + std::to_string(lastShown) + " written " + std::to_string(written);
        static const char* wphases[] = {"waiting", "inside", "draining", "inside the drain", "done"};
        s += std::string(" writer ") + wphases[wphase] + (waitRanOut ? " (wait ran out)" : "") + " step " + std::to_string(trace.size());
        return s;
    }
};

struct StepDone {};

// A state is remembered by two 64-bit hashes of its bytes.
using Seen = std::pair<std::uint64_t, std::uint64_t>;
struct SeenHash {
    std::size_t operator()(const Seen& s) const { return std::size_t(s.first ^ (s.second * 0x9E3779B97F4A7C15ull)); }
};
Seen HashOf(const std::string& key)
{
    std::uint64_t a = 1469598103934665603ull, b = 0x84222325CBF29CE4ull;
    for (unsigned char c : key) {
        a = (a ^ c) * 1099511628211ull;
        b = (b + c + 1) * 0x100000001B3ull;
        b ^= b >> 29;
    }
    return {a, b};
}

// The header as the writer's code sees it, over a State. Replaying: the
// first trace.size() accesses give back what they gave before and change
// nothing; the next one is performed and recorded; the one after ends the
// step.
class ModelView : public RingView {
public:
    ModelView(State& s, int n, bool replay) : s_(s), n_(n), replay_(replay) {}
    int SlotCount() const override { return n_; }
    std::uint8_t LoadReadIndex() override
    {
        return Access([&] { return s_.read; });
    }
    std::uint8_t LoadWriteIndex() override
    {
        return Access([&] { return s_.write; });
    }
    std::uint8_t LoadFlag(int slot) override
    {
        return Access([&] { return s_.flag[Mod(slot)]; });
    }
    void StoreFlag(int slot, std::uint8_t value) override
    {
        Access([&] {
            s_.flag[Mod(slot)] = value;
            return std::uint8_t(0);
        });
    }
    void StoreWriteIndex(std::uint8_t value) override
    {
        Access([&] {
            s_.write = std::uint8_t(Mod(value));
            return std::uint8_t(0);
        });
    }
    bool MoveReadIndex(std::uint8_t from, std::uint8_t to) override
    {
        return Access([&] {
                   if (s_.read != Mod(from)) return std::uint8_t(0);
                   s_.read = std::uint8_t(Mod(to));
                   return std::uint8_t(1);
               }) != 0;
    }
    void Fence() override {}
    void WriteSlot(int slot) override
    {
        const int i = Mod(slot);
        Access([&] {
            s_.writing[i] = 1;
            if (s_.phase == Copying && s_.next == i) s_.dirty = 1;
            return std::uint8_t(0);
        });
        Access([&] {
            s_.writing[i] = 0;
            s_.picture[i] = std::uint8_t(s_.written + 1);
            return std::uint8_t(0);
        });
    }
    bool Stepped() const { return stepped_; }

private:
    int Mod(int i) const { return ((i % n_) + n_) % n_; }
    template <typename F>
    std::uint8_t Access(F&& perform)
    {
        if (!replay_) return perform();
        if (pos_ < s_.trace.size()) return s_.trace[pos_++];
        if (stepped_) throw StepDone{};
        stepped_ = true;
        ++pos_;
        const std::uint8_t value = perform();
        s_.trace.push_back(value);
        return value;
    }

    State& s_;
    int n_;
    bool replay_;
    std::size_t pos_ = 0;
    bool stepped_ = false;
};

struct Rule {
    std::function<bool(RingView&)> hasRoom;
    std::function<frame_ring::Placed(RingView&, bool)> write;
};

struct Findings {
    long long states = 0;
    std::vector<std::pair<std::string, std::string>> faults;   // kind, first state seen
    void Add(const std::string& kind, const std::string& where)
    {
        for (const auto& f : faults)
            if (f.first == kind) return;
        faults.emplace_back(kind, where);
    }
};

class Explorer {
public:
    // Up to `pictures` pictures: before each, the search also picks whether
    // it is the last one.
    Explorer(int n, int pictures, const Rule& rule) : n_(n), pictures_(pictures), rule_(rule) {}

    Findings Run()
    {
        for (bool created : {false, true}) {
            State start;
            start.read = std::uint8_t(1 % n_);
            start.write = std::uint8_t(2 % n_);
            if (created) {
                start.flag[start.read] = 1;   // a header as this program creates it
                start.disturbed = 2;
            }
            Push(start);
        }
        while (!stack_.empty()) {
            State s = std::move(stack_.back());
            stack_.pop_back();
            if (tracing_) {
                currentKey_ = HashOf(s.Key(n_));
                current_ = s;
            }
            Expand(s);
        }
        findings_.states = (long long)seen_.size();
        return findings_;
    }

private:
    void Push(const State& s)
    {
        const Seen key = HashOf(s.Key(n_));
        if (seen_.insert(key).second) {
            if (tracing_) parent_.emplace(key, std::make_pair(currentKey_, current_.Describe(n_)));
            Check(s);
            stack_.push_back(s);
        }
    }

    // With PAVRIN_EXPLORER_PATH set, a fault comes with the states that led to it.
    std::string Path(const State& s)
    {
        if (!tracing_) return {};
        std::string out;
        Seen key = HashOf(s.Key(n_));
        for (int depth = 0; depth < 400; ++depth) {
            auto it = parent_.find(key);
            if (it == parent_.end() || it->second.first == Seen{}) break;
            out = "\n    " + it->second.second + out;
            key = it->second.first;
        }
        return out;
    }

    void Fault(const std::string& kind, const State& s) { findings_.Add(kind, s.Describe(n_) + Path(s)); }

    void Check(const State& s)
    {
        // Flags exactly on the slots the reader has still to take.
        if (n_ > 1 && s.wphase != Inside && s.wphase != DrainInside && s.alive && s.disturbed == 0) {
            const int place = s.phase == Cleared ? s.next : s.read;
            const int first = (place + 1) % n_;
            int length = (s.write - place - 1 + 2 * n_) % n_;
            if (s.write == first) length = s.flag[first] ? n_ : 0;
            // The slot in the reader's hands may have lost its flag
            // already: the reader clears it next in any case.
            const bool inHands = s.phase == Tested || s.phase == Copying || s.phase == Copied;
            for (int k = 0; k < n_; ++k) {
                const int slot = (first + k) % n_;
                if (inHands && slot == s.next && k < length) continue;
                // The first slot may have lost its flag to a replacement
                // that met the reader arriving: the reader waits on it and
                // the writer's next wait that runs out moves it on.
                if (k == 0 && k < length && s.phase == Idle && s.flag[slot] == 0) continue;
                if ((s.flag[slot] != 0) != (k < length)) {
                    Fault("flags not exactly the slots to take", s);
                    break;
                }
            }
        }
        // Once the last picture is written and the reader has nothing left
        // to take, it has read the newest one, soon enough.
        if (s.wphase == Done && s.alive && !s.resetLate && s.phase == Idle && s.flag[(s.read + 1) % n_] == 0) {
            if (s.lastShown != s.written) Fault("the newest picture is not the one left on air", s);
            else if (s.takesSinceDone > n_) Fault("the newest picture took more than SlotCount takes", s);
        }
    }

    void Expand(const State& s)
    {
        WriterSteps(s);
        ReaderSteps(s);
        FaultSteps(s);
    }

    void EnterPicture(State t, bool ranOut)
    {
        t.wphase = Inside;
        t.waitRanOut = ranOut ? 1 : 0;
        t.trace.clear();
        if (t.disturbed == 2) t.disturbed = 1;
        if (t.last || t.written + 1 == pictures_) {
            t.last = 1;
            Push(t);
            return;
        }
        Push(t);
        t.last = 1;
        Push(t);
    }

    void WriterSteps(const State& s)
    {
        if (s.wphase == Done) return;
        if (s.wphase == Draining) {
            State probe = s;
            ModelView direct(probe, n_, false);
            State t = s;
            t.wphase = frame_ring::Drained(direct) ? Done : DrainInside;
            Push(t);
            return;
        }
        if (s.wphase == DrainInside) {
            State t = s;
            ModelView view(t, n_, true);
            try {
                frame_ring::ResumeAStoppedReader(view);
            } catch (const StepDone&) {
                Push(t);
                return;
            }
            t.wphase = Done;
            t.trace.clear();
            Push(t);
            return;
        }
        if (s.wphase == Waiting) {
            State probe = s;
            ModelView direct(probe, n_, false);
            if (rule_.hasRoom(direct)) {
                EnterPicture(s, false);
                return;
            }
            // With one slot nothing keeps the reader's copy apart from the
            // writer's: a wait that runs out while the reader holds the slot
            // is the one case left out (the rule's own note says why).
            const bool holds = s.phase == Tested || s.phase == Copying || s.phase == Copied;
            if (n_ == 1 && holds) return;
            EnterPicture(s, true);
            return;
        }
        State t = s;
        ModelView view(t, n_, true);
        frame_ring::Placed placed;
        try {
            placed = rule_.write(view, t.waitRanOut != 0);
        } catch (const StepDone&) {
            if (t.trace.size() > kMaxTrace) {
                Fault("the writer does not end its picture", t);
                return;
            }
            Push(t);
            return;
        }
        if (placed == frame_ring::Placed::WaitAgain) {
            if (t.waitRanOut) Fault("a second wait for a picture after a wait that ran out", t);
            t.wphase = Waiting;
        } else {
            ++t.written;
            t.wphase = t.last ? Draining : Waiting;
            if (t.last) t.takesSinceDone = 0;
            if (t.disturbed == 1) t.disturbed = 0;
        }
        t.trace.clear();
        t.waitRanOut = 0;
        Push(t);
    }

    void ReaderSteps(const State& s)
    {
        if (!s.alive) return;
        // With one or two slots (see the ring's note), a reader stopped long
        // enough for the wait to run out is taken to stay stopped while that
        // picture is written.
        if (n_ <= 2 && s.wphase == Inside && s.waitRanOut) return;
        State t = s;
        switch (s.phase) {
        case Idle: {
            const int next = (s.read + 1) % n_;
            if (s.flag[next] != 1) return;
            t.phase = Tested;
            t.next = std::uint8_t(next);
            break;
        }
        case Tested:
            t.phase = Copying;
            t.copyId = s.picture[s.next];
            t.dirty = s.writing[s.next];
            break;
        case Copying:
            if (s.dirty || s.writing[s.next] || s.picture[s.next] != s.copyId) {
                Fault("a picture read torn", s);
                return;
            }
            if (s.copyId < s.lastShown) {
                Fault("a picture read after a later one", s);
                return;
            }
            t.lastShown = s.copyId;
            if (s.last && s.wphase != Inside) ++t.takesSinceDone;
            t.phase = Copied;
            break;
        case Copied:
            t.flag[s.next] = 0;
            t.phase = Cleared;
            break;
        case Cleared:
            t.read = s.next;
            t.phase = Idle;
            break;
        }
        Push(t);
    }

    void FaultSteps(const State& s)
    {
        if (s.alive && s.deathsLeft > 0) {
            State t = s;
            t.alive = 0;
            --t.deathsLeft;
            // Killed between its last two steps once the writer's last
            // wait is over: nothing of the writer's comes to move it on;
            // the next picture written does.
            if (s.phase == Cleared && (s.wphase == Done || s.wphase == DrainInside)) t.resetLate = 1;
            t.disturbed = 2;
            Push(t);
        }
        if (!s.alive && s.restartsLeft > 0) {
            // 0: keeps its side; 1: keeps it as the stand-in does; 2:
            // resets it as a new header has it.
            for (int kind = 0; kind < 3; ++kind) {
                State t = s;
                t.alive = 1;
                t.phase = Idle;
                t.dirty = 0;
                --t.restartsLeft;
                t.disturbed = 2;
                t.takesSinceDone = 0;
                const int next = (t.read + 1) % n_;
                if (kind == 1 && n_ > 2 && t.write == next && t.flag[next] == 0) t.flag[t.read] = 0;
                if (kind == 2) {
                    t.read = std::uint8_t(1 % n_);
                    t.flag.fill(0);
                    if (t.last) t.resetLate = 1;
                }
                Push(t);
            }
        }
    }

    int n_;
    int pictures_;
    Rule rule_;
    std::vector<State> stack_;
    std::unordered_set<Seen, SeenHash> seen_;
    bool tracing_ = std::getenv("PAVRIN_EXPLORER_PATH") != nullptr;
    std::unordered_map<Seen, std::pair<Seen, std::string>, SeenHash> parent_;
    Seen currentKey_{};
    State current_;
    Findings findings_;
};

Findings ExploreAll(int n, const Rule& rule, long long& states, int pictures)
{
    Findings f = Explorer(n, pictures, rule).Run();
    states = f.states;
    return f;
}

// The rule this ring had before: with room it wrote at WriteIndex after
// clearing the flags from there round to ReadIndex; full, it replaced the
// newest picture, or, when a slot still to take had lost its flag, cleared
// every flag and wrote the slot after ReadIndex; up to two retries when the
// reader moved meanwhile. Kept here as the witness that the search finds
// what went wrong with it: a reader between its last two steps, a reader
// started again or reset on a ring with room, and a torn picture with two
// slots.
frame_ring::Placed PreviousRule(RingView& v, bool)
{
    const int n = v.SlotCount();
    const int write = v.LoadWriteIndex();
    int target = 0;
    if (n > 1) {
        for (int attempt = 0;; ++attempt) {
            const int read = v.LoadReadIndex();
            if (write != read) {
                for (int i = write; i != read; i = (i + 1) % n)
                    if (v.LoadFlag(i) != 0) v.StoreFlag(i, 0);
                if (v.LoadFlag(read) != 0) v.StoreFlag(read, 0);
                target = write;
                break;
            }
            const int newest = (write + n - 1) % n;
            bool whole = true;
            for (int i = (read + 1) % n; i != write; i = (i + 1) % n) whole = whole && v.LoadFlag(i) != 0;
            if (whole) {
                v.StoreFlag(newest, 0);
                if (v.LoadReadIndex() == read || attempt >= 2) {
                    target = newest;
                    break;
                }
                v.StoreFlag(newest, 1);
                continue;
            }
            for (int i = 0; i < n; ++i)
                if (v.LoadFlag(i) != 0) v.StoreFlag(i, 0);
            if (v.LoadReadIndex() == read || attempt >= 2) {
                target = (read + 1) % n;
                break;
            }
        }
    } else {
        v.StoreFlag(0, 0);
    }
    v.WriteSlot(target);
    v.StoreFlag(target, 1);
    v.StoreWriteIndex(std::uint8_t((target + 1) % n));
    return frame_ring::Placed::Written;
}

const Rule kPreviousRule{[](RingView& v) {
                             if (v.SlotCount() == 1) return v.LoadFlag(0) == 0;
                             return v.LoadWriteIndex() != v.LoadReadIndex();
                         },
                         PreviousRule};

// Up to SlotCount + 3 pictures. With 8 slots that is tens of millions of
// states and some ten minutes, so there the tests' run takes 8 pictures
// (a full ring of 7, and one that replaces the newest) unless
// PAVRIN_EXPLORER_FULL=1 asks for all 11.
int Pictures(int n)
{
    const char* full = std::getenv("PAVRIN_EXPLORER_FULL");
    if (n == 8 && (full == nullptr || std::string(full) != "1")) return n;
    return n + 3;
}

const Rule kProgramRule{[](RingView& v) { return frame_ring::HasRoom(v); },
                        [](RingView& v, bool ranOut) { return frame_ring::WritePicture(v, ranOut); }};

TEST(FrameRingExplorer, EveryInterleavingWithAReaderThatStopsDiesOrStartsAgain)
{
    std::vector<int> counts{1, 2, 3, 4, 8};
    if (const char* only = std::getenv("PAVRIN_EXPLORER_SLOTS"))   // one SlotCount, when looking into it
        counts = {std::atoi(only)};
    for (int n : counts) {
        long long states = 0;
        const int pictures = Pictures(n);
        const Findings f = ExploreAll(n, kProgramRule, states, pictures);
        std::printf("SlotCount %d: %lld states explored (1 to %d pictures)\n", n, states, pictures);
        std::fflush(stdout);
        for (const auto& [kind, where] : f.faults) ADD_FAILURE() << "SlotCount " << n << ": " << kind << ": " << where;
    }
}

TEST(FrameRingExplorer, FindsWhatWentWrongWithThePreviousRule)
{
    for (int n : {2, 3, 4}) {
        long long states = 0;
        const Findings f = ExploreAll(n, kPreviousRule, states, n + 3);
        std::set<std::string> kinds;
        for (const auto& [kind, where] : f.faults) {
            kinds.insert(kind);
            std::printf("SlotCount %d, the previous rule: %s: %s\n", n, kind.c_str(), where.c_str());
        }
        EXPECT_TRUE(kinds.count("a picture read torn")) << "SlotCount " << n;
        EXPECT_TRUE(kinds.count("the newest picture is not the one left on air")) << "SlotCount " << n;
    }
}

}  // namespace
