// The host's key watch over a scripted key: what it pushes when the key it
// reads after a change is not the key a moment later, with no further change
// to wake it (a module that makes slot events by comparing states folds a
// key pulled out and put back between two polls into none). The watch's own
// thread, lock and frame writer run as in the host; the plug-in's answers and
// the wait's wake-ups are scripted.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/host/key_watch.h"

namespace {

using bridge::KeyState;
using bridge::WatchPlatform;

// GetUsbkeyState and GetUsbkeySN from a list of keys, one key a read (the
// last one again once the list is used up).
class ScriptedKey : public bridge::PluginPort {
public:
    explicit ScriptedKey(std::deque<KeyState> reads) : m_reads(std::move(reads)) {}
    bool Loaded() const override { return true; }
    Outcome Call(const std::string& method, const std::vector<bridge::Argument>&,
                 bridge::ScriptValue* value) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (method == "GetUsbkeyState") {
            m_now = m_reads.front();
            if (m_reads.size() > 1) m_reads.pop_front();
            value->type = bridge::ScriptValue::Int;
            value->integer = m_now.state;
        } else {
            value->type = bridge::ScriptValue::String;
            value->text = m_now.serial;
        }
        return Answered;
    }

private:
    std::mutex m_lock;
    std::deque<KeyState> m_reads;
    KeyState m_now;
};

// One change at the first wait; after it, a bounded wait passes with no
// change and an unbounded one lasts until the watch is stopped. Tells when
// the watch has settled into an unbounded wait.
class OneChange : public WatchPlatform {
public:
    bool Available() const override { return true; }
    uint32_t Count() override { return 0; }
    WaitResult Wait(uint32_t, uint32_t timeoutMs, uint32_t* now) override {
        std::unique_lock<std::mutex> hold(m_lock);
        *now = 1;
        if (!m_changed) {
            m_changed = true;
            return Changed;
        }
        if (timeoutMs != kForever) return TimedOut;
        m_settled = true;
        m_wake.notify_all();
        m_wake.wait(hold, [&] { return m_cancel; });
        return Cancelled;
    }
    bool CancelSet() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_cancel;
    }
    void AwaitCancel() override {
        std::unique_lock<std::mutex> hold(m_lock);
        m_wake.wait(hold, [&] { return m_cancel; });
    }
    bool StartThread(void (*body)(void*), void* argument) override {
        m_thread = std::thread(body, argument);
        return true;
    }
    bool StopThread(uint32_t) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_cancel = true;
            m_wake.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
        return true;
    }
    bool Running() const override { return m_thread.joinable(); }
    // True once the watch waits without a bound (within 10 s).
    bool Settled() {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_wake.wait_for(hold, std::chrono::seconds(10), [&] { return m_settled; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_changed = false;
    bool m_settled = false;
    bool m_cancel = false;
    std::thread m_thread;
};

// Every frame written to the pipe so far, as JSON texts.
std::vector<std::string> Frames(int fd) {
    std::string bytes;
    char buffer[4096];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    std::vector<std::string> frames;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        frames.push_back(bytes.substr(at + 4, n));
        at += 4 + n;
    }
    return frames;
}

std::string Push(int state, const std::string& serial) {
    return R"({"type":"keychange","value":{"state":)" + std::to_string(state) + R"(,"serial":")" + serial +
           R"("}})";
}

struct Case {
    const char* what;
    std::deque<KeyState> reads;  // after the two reads of the watch's start
    std::vector<std::string> pushes;
};

}  // namespace

TEST(KeyWatchSecondLook, WhatIsPushedWhenNoFurtherChangeComes) {
    const KeyState in{3, "KEY-A"}, out{2, ""}, other{3, "KEY-B"};
    const Case cases[] = {
        {"out for a moment as the change was read", {out, in}, {Push(2, ""), Push(3, "KEY-A")}},
        {"out, and still out a moment later", {out, out}, {Push(2, "")}},
        {"a second look that finds a change is looked at again", {out, other, in},
         {Push(2, ""), Push(3, "KEY-B"), Push(3, "KEY-A")}},
        {"a change that leaves the key as told", {in, in}, {}},
    };
    for (const Case& c : cases) {
        std::deque<KeyState> reads = {in, in};
        reads.insert(reads.end(), c.reads.begin(), c.reads.end());
        ScriptedKey key(reads);
        OneChange platform;
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        {
            CriticalSection pluginLock;
            bridge::FrameWriter out(pipeEnds[1]);
            bridge::KeyWatch watch(key, pluginLock, out, platform);
            KeyState now;
            ASSERT_TRUE(watch.Start(&now)) << c.what;
            EXPECT_TRUE(platform.Settled()) << c.what << ": the watch never waits without a bound";
            EXPECT_TRUE(watch.Stop()) << c.what;
        }
        EXPECT_EQ(Frames(pipeEnds[0]), c.pushes) << c.what;
        close(pipeEnds[0]);
        close(pipeEnds[1]);
    }
}
