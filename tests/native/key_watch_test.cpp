// The host's key watch over a scripted key: what it pushes when the key it
// reads after a change is not the key a moment later, with no further change
// to wake it (a module that makes slot events by comparing states folds a
// key pulled out and put back between two polls into none). The watch's own
// thread, lock and frame writer run as in the host; the plug-in's answers and
// the wait's wake-ups are scripted; the key changes only between looks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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

// GetUsbkeyState and GetUsbkeySN of the key as it is: the first of a list of
// keys, then the next one at each Next() (the last one stays).
class ScriptedKey : public bridge::PluginPort {
public:
    explicit ScriptedKey(std::deque<KeyState> keys) : m_keys(std::move(keys)) {}
    bool Loaded() const override { return true; }
    Outcome Call(const std::string& method, const std::vector<bridge::Argument>&,
                 bridge::ScriptValue* value) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (method == "GetUsbkeyState") {
            value->type = bridge::ScriptValue::Int;
            value->integer = m_keys.front().state;
        } else {
            value->type = bridge::ScriptValue::String;
            value->text = m_keys.front().serial;
        }
        return Answered;
    }
    void Next() {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_keys.size() > 1) m_keys.pop_front();
    }

private:
    std::mutex m_lock;
    std::deque<KeyState> m_keys;
};

// One change at the first wait; after it, a bounded wait passes with no
// change and an unbounded one lasts until the watch is stopped. Tells when
// the watch has settled into an unbounded wait.
class OneChange : public WatchPlatform {
public:
    // The key goes on to its next state whenever a wait ends.
    explicit OneChange(ScriptedKey& key) : m_key(key) {}
    bool Available() const override { return true; }
    uint32_t Count() override { return 0; }
    WaitResult Wait(uint32_t, uint32_t timeoutMs, uint32_t* now) override {
        std::unique_lock<std::mutex> hold(m_lock);
        *now = 1;
        if (!m_changed) {
            m_changed = true;
            m_key.Next();
            return Changed;
        }
        if (timeoutMs != kForever) {
            m_key.Next();
            return TimedOut;
        }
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
    ScriptedKey& m_key;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_changed = false;
    bool m_settled = false;
    bool m_cancel = false;
    std::thread m_thread;
};

// The pipe's read end as the host's frames arrive at the browser.
class PipeSource : public bridge::ByteSource {
public:
    explicit PipeSource(int fd) : m_fd(fd) {}
    size_t Read(void* buffer, size_t n) override {
        const ssize_t got = read(m_fd, buffer, n);
        return got > 0 ? static_cast<size_t>(got) : 0;
    }

private:
    int m_fd;
};

// Every frame written to the pipe, as JSON texts, once its write end is closed.
std::vector<std::string> Frames(int fd) {
    PipeSource source(fd);
    bridge::FrameReader reader(source);
    std::vector<std::string> frames;
    for (bridge::Frame frame = reader.Next(); frame.kind == bridge::Frame::Message; frame = reader.Next())
        frames.push_back(frame.bytes);
    return frames;
}

std::string Push(int state, const std::string& serial) {
    return R"({"type":"keychange","value":{"state":)" + std::to_string(state) + R"(,"serial":")" + serial +
           R"("}})";
}

struct Case {
    const char* what;
    std::deque<KeyState> looks;  // the key at each look after the watch's start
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
        std::deque<KeyState> keys = {in};
        keys.insert(keys.end(), c.looks.begin(), c.looks.end());
        ScriptedKey key(keys);
        OneChange platform(key);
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
        close(pipeEnds[1]);
        EXPECT_EQ(Frames(pipeEnds[0]), c.pushes) << c.what;
        close(pipeEnds[0]);
    }
}

namespace {

// GetUsbkeyState and GetUsbkeySN answering from lists, call by call: a key
// that changes between the two calls of one read.
class ChangingKey : public bridge::PluginPort {
public:
    ChangingKey(std::vector<int32_t> states, std::vector<std::string> serials)
        : m_states(std::move(states)), m_serials(std::move(serials)) {}
    bool Loaded() const override { return true; }
    Outcome Call(const std::string& method, const std::vector<bridge::Argument>&,
                 bridge::ScriptValue* value) override {
        if (method == "GetUsbkeyState") {
            value->type = bridge::ScriptValue::Int;
            value->integer = m_states.at(std::min(m_state++, m_states.size() - 1));
        } else {
            value->type = bridge::ScriptValue::String;
            value->text = m_serials.at(std::min(m_serial++, m_serials.size() - 1));
        }
        return Answered;
    }

private:
    std::vector<int32_t> m_states;
    std::vector<std::string> m_serials;
    size_t m_state = 0, m_serial = 0;
};

}  // namespace

TEST(KeyStateRead, TheStateAndSerialOfOneMoment) {
    struct Read {
        const char* what;
        std::vector<int32_t> states;
        std::vector<std::string> serials;
        bool read;
        KeyState key;
    } reads[] = {
        {"a key as it stays", {3, 3}, {"KEY-A"}, true, {3, "KEY-A"}},
        {"a second key counted after the state was asked", {3, 4, 4}, {"", ""}, true, {4, ""}},
        {"the key pulled out after the state was asked", {3, 2, 2}, {"KEY-A", ""}, true, {2, ""}},
        {"a key that changes at every call", {2, 3, 4, 2, 3}, {"x", "y", "z"}, false, {}},
    };
    for (const Read& r : reads) {
        ChangingKey key(r.states, r.serials);
        KeyState got;
        EXPECT_EQ(bridge::ReadKeyState(key, &got), r.read) << r.what;
        if (r.read) EXPECT_TRUE(got == r.key) << r.what << ": " << got.state << " \"" << got.serial << "\"";
    }
}
