/*
 * Carries out the connection rules: transport events and timers call in, and transition() records
 * each new state. Handlers then hear the change with the owner. Timer ids live under the mutex and
 * are swapped out to 0 before cancelling, so each stored id reaches cancel at most once. fail(),
 * closedByPeer() and the end of the close grace all go through finish(), which cancels the timers,
 * runs the finishing hook and then reports Failed or Closed. post() and postDelayed() wrap their
 * work with whileOwned, using weak references to the owner and the machine.
 */
#include "rtc/gst/ConnectionStateMachine.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "rtc/ConnectionTexts.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"

namespace marv::rtc::gst {

namespace T = ConnectionTexts;

namespace {

// Wraps the message and code in an Exception; the code defaults to 0 for failures that carry no
// code.
std::exception_ptr makeError(std::string_view message, int code = 0) {
    return std::make_exception_ptr(Exception(std::string(message), code));
}

}  // namespace

ConnectionStateMachine::ConnectionStateMachine(EventQueue& queue, bool carriesMedia)
    : queue_(queue), carriesMedia_(carriesMedia) {}

ConnectionStateMachine::~ConnectionStateMachine() {
    stop();
}

void ConnectionStateMachine::attach(std::weak_ptr<PeerConnection> owner, Hooks hooks) {
    owner_ = std::move(owner);
    hooks_ = std::move(hooks);
}

void ConnectionStateMachine::post(std::function<void(ConnectionStateMachine&)> work) {
    queue_.post(whileOwned(owner_, weak_from_this(), std::move(work)));
}

std::uint64_t ConnectionStateMachine::postDelayed(
    std::chrono::milliseconds delay, std::function<void(ConnectionStateMachine&)> work) {
    return queue_.postDelayed(delay, whileOwned(owner_, weak_from_this(), std::move(work)));
}

ConnectionState ConnectionStateMachine::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::exception_ptr ConnectionStateMachine::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool ConnectionStateMachine::isFinished() const {
    const auto s = state();
    return s == ConnectionState::Failing || s == ConnectionState::Failed ||
           s == ConnectionState::Closing || s == ConnectionState::Closed;
}

std::uint64_t ConnectionStateMachine::addStateChangeHandler(PeerConnection::StateHandler handler) {
    std::lock_guard lock(mutex_);
    const auto id = nextHandlerId_++;
    handlers_.emplace(id, std::move(handler));
    return id;
}

void ConnectionStateMachine::removeStateChangeHandler(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    handlers_.erase(id);
}

std::string ConnectionStateMachine::logName() const {
    return hooks_.logName ? hooks_.logName() : std::string();
}

// Handlers are copied under the lock and called after it is released, so a handler may add or
// remove handlers or read state(). A repeated state is not reported. Without a live owner, the
// state still changes but no handler runs, and a throwing handler is logged while the rest still
// run.
void ConnectionStateMachine::transition(ConnectionState state) {
    std::vector<PeerConnection::StateHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        if (state_ == state) {
            return;
        }
        state_ = state;
        for (const auto& [id, handler] : handlers_) {
            handlers.push_back(handler);
        }
    }
    Log::debug(T::kLogTag, Log::format(T::kConnectionState, {logName(), toString(state)}));
    auto owner = owner_.lock();
    if (!owner) {
        return;
    }
    for (const auto& handler : handlers) {
        try {
            handler(*owner);
        } catch (...) {
            Log::error(T::kLogTag, std::string(T::kStateHandlerFailed), std::current_exception());
        }
    }
}

// The flag is set on the caller's thread, so only the first of several concurrent calls posts; the
// queued check then ignores a machine that has already left New.
void ConnectionStateMachine::beginConnecting() {
    {
        std::lock_guard lock(mutex_);
        if (connectingBegun_) {
            return;
        }
        connectingBegun_ = true;
    }
    post([](ConnectionStateMachine& self) {
        if (self.state() != ConnectionState::New) {
            return;
        }
        self.transition(ConnectionState::Initializing);
        if (self.hooks_.initializing) {
            self.hooks_.initializing();
        }
        // The timer fails the connection only if it is still Initializing or Connecting 30 s
        // later; in any other state it does nothing, even when it was not cancelled.
        const auto timer = self.postDelayed(kConnectTimeout, [](ConnectionStateMachine& machine) {
            const auto state = machine.state();
            if (state == ConnectionState::Initializing || state == ConnectionState::Connecting) {
                machine.fail(makeError(T::kConnectivityTimeout, T::kConnectivityTimeoutCode));
            }
        });
        // The id is stored after posting; transportConnected() and stop() swap it out to cancel
        // it.
        std::lock_guard lock(self.mutex_);
        self.connectTimer_ = timer;
    });
}

void ConnectionStateMachine::transportChecking() {
    if (state() == ConnectionState::Initializing) {
        transition(ConnectionState::Connecting);
    }
}

void ConnectionStateMachine::transportConnected() {
    if (isFinished() || state() == ConnectionState::Connected) {
        return;
    }
    std::uint64_t connectTimer = 0;
    {
        std::lock_guard lock(mutex_);
        // The swap takes the id and leaves 0, so stop() does not cancel the same timer again.
        std::swap(connectTimer, connectTimer_);
        connectedAtMs_ = queue_.nowMs();
    }
    queue_.cancel(connectTimer);
    // From Initializing the machine passes through Connecting, so handlers see every step in
    // order.
    if (state() == ConnectionState::Initializing) {
        transition(ConnectionState::Connecting);
    }
    transition(ConnectionState::Connected);
    if (hooks_.connected) {
        hooks_.connected();
    }
    // Starts the dead-stream polling; each check reschedules itself while the connection stays
    // Connected.
    const auto timer =
        postDelayed(kDeadStreamCheck, [](ConnectionStateMachine& self) { self.checkDeadStream(); });
    std::lock_guard lock(mutex_);
    deadStreamTimer_ = timer;
}

void ConnectionStateMachine::checkDeadStream() {
    if (state() != ConnectionState::Connected) {
        return;
    }
    // A data-only connection may be idle for long and relies on ICE and SCTP instead.
    if (!carriesMedia_) {
        return;
    }
    std::int64_t connectedAt = 0;
    {
        std::lock_guard lock(mutex_);
        connectedAt = connectedAtMs_;
    }
    // Silence counts from no earlier than Connected: connected at 10,000 ms with no packet
    // received fails at the first check at or after 25,000 ms.
    const std::int64_t last = std::max(lastReceiveMs_->load(), connectedAt);
    if (queue_.nowMs() - last >= kDeadStreamMs) {
        fail(makeError(T::kDeadStream));
        return;
    }
    const auto timer =
        postDelayed(kDeadStreamCheck, [](ConnectionStateMachine& self) { self.checkDeadStream(); });
    std::lock_guard lock(mutex_);
    deadStreamTimer_ = timer;
}

void ConnectionStateMachine::fail(std::exception_ptr error) {
    if (isFinished()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Only the first failure's error is kept, since later calls return at isFinished().
        error_ = error;
    }
    Log::warn(T::kLogTag,
              Log::format(T::kConnectionFailed, {logName(), Exception::describe(error)}));
    // Failing is reported before finish() stops the transport, and Failed after it.
    transition(ConnectionState::Failing);
    finish(true);
}

void ConnectionStateMachine::closedByPeer() {
    if (isFinished()) {
        return;
    }
    // Unlike close(), this runs no closing hook and has no grace period.
    transition(ConnectionState::Closing);
    finish(false);
}

void ConnectionStateMachine::close() {
    // Unlike other work, a close holds the owner until Closed: whoever closes a connection may
    // drop it at once, and its handlers must still hear Closing and Closed.
    auto owner = owner_.lock();
    // shared_from_this requires the machine to be held by a shared_ptr when close() is called.
    auto self = shared_from_this();
    queue_.post([owner, self] {
        // A close or failure that got there first makes this one do nothing.
        if (self->isFinished()) {
            return;
        }
        self->transition(ConnectionState::Closing);
        if (self->hooks_.closing) {
            self->hooks_.closing();
        }
        // The grace timer's id is not kept, so stop() cannot cancel it; fail() and closedByPeer()
        // return while Closing, so this finish() is the only one.
        self->queue_.postDelayed(kCloseGrace, [owner, self] { self->finish(false); });
    });
}

// Timers are cancelled before the finishing hook stops the transport, and the final state is
// reported last.
void ConnectionStateMachine::finish(bool failed) {
    stop();
    if (hooks_.finishing) {
        hooks_.finishing(failed);
    }
    transition(failed ? ConnectionState::Failed : ConnectionState::Closed);
}

// Repeated calls hand only 0 to cancel, because the ids were already swapped out.
void ConnectionStateMachine::stop() {
    std::uint64_t connectTimer = 0;
    std::uint64_t deadStreamTimer = 0;
    {
        std::lock_guard lock(mutex_);
        std::swap(connectTimer, connectTimer_);
        std::swap(deadStreamTimer, deadStreamTimer_);
    }
    queue_.cancel(connectTimer);
    queue_.cancel(deadStreamTimer);
}

}  // namespace marv::rtc::gst
