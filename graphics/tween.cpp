/*
 * Supplies easing curves and drives tweens through time. EaseValue maps a curve number from
 * EasingNumber, with t elapsed of duration d, start b and change c, to a value. TTween turns a
 * 32-bit millisecond clock into t for each pass, handling delay, repeats and reversals, and writes
 * the value through its setter as float or int. CTweenQueue runs only its front tween until that
 * tween ends. It keeps ended tweens in retired_ until the outermost Update or Drain returns, so a
 * setter or completion that calls back into the queue never has its own tween deleted under it.
 */
#include "graphics/tween.h"

#include <cmath>
#include <limits>
#include <utility>

#include "platform/clock.h"

namespace quenlow {

namespace {

// The curves' constants are single-precision values widened to double, so
// that every curve lands on the same values as the games were made with.
constexpr double kBackOvershoot = 1.7015800476074219;      // 1.70158f
constexpr double kBackInOutFactor = 1.524999976158142;     // 1.525f
constexpr double kElasticPeriod = 0.30000001192092896;     // 0.3f
constexpr double kElasticInOutPeriod = 0.45000001788139343;  // 0.3f * 1.5f
constexpr double kPi = 3.1415927410125732;
constexpr double kHalfPi = 1.5707963705062866;
constexpr double kTwoPi = 6.2831854820251465;
constexpr double kBounce1 = 0.3636363744735718;    // 1 / 2.75
constexpr double kBounce2 = 0.7272727489471436;    // 2 / 2.75
constexpr double kBounce3 = 0.9090909361839294;    // 2.5 / 2.75
constexpr double kBounceShift2 = 0.5454545617103577;  // 1.5 / 2.75
constexpr double kBounceShift3 = 0.8181818127632141;  // 2.25 / 2.75
constexpr double kBounceShift4 = 0.9545454382896423;  // 2.625 / 2.75

static_assert(kBackOvershoot == static_cast<double>(1.70158f));
static_assert(kElasticInOutPeriod == static_cast<double>(0.3f * 1.5f));
static_assert(kTwoPi == static_cast<double>(6.28318530717959f));

// Four parabola segments over u = t / d in 0..1. At u = 0.5 the second branch gives u =
// -0.0454545, and 7.5625 * u * u + 0.75 = 0.765625, so the value is b + 0.765625 c.
double BounceOut(double t, double b, double c, double d) {
    double u = t / d;
    if (u < kBounce1) return c * (7.5625 * u * u) + b;
    if (u < kBounce2) {
        u -= kBounceShift2;
        return c * (7.5625 * u * u + 0.75) + b;
    }
    if (u < kBounce3) {
        u -= kBounceShift3;
        return c * (7.5625 * u * u + 0.9375) + b;
    }
    u -= kBounceShift4;
    return c * (7.5625 * u * u + 0.984375) + b;
}

// Mirrors BounceOut in time and value: at t = 0 it evaluates BounceOut at d, which is c, so the
// result is b.
double BounceIn(double t, double b, double c, double d) { return c - BounceOut(d - t, 0.0, c, d) + b; }

// The elastic amplitude and phase: an amplitude that is unset or smaller than
// the change becomes the change itself.
void ElasticShape(double c, double p, double& a, double& q) {
    // With c = 2 and amplitude 3, the amplitude is kept and q = p / 2pi * asin(2/3); with
    // amplitude 1, |2| > 1, so a becomes 2 and q = p / 4.
    if (a == 0.0 || std::fabs(std::trunc(c)) > a) {
        a = c;
        q = p / 4.0;
    } else {
        q = p / kTwoPi * std::asin(c / a);
    }
}

}  // namespace

std::int32_t EasingNumber(std::string_view name) {
    static const char* const kNames[] = {
        "easein_quad",    "easeout_quad",    "easeinout_quad",    "easein_cubic",  "easeout_cubic",
        "easeinout_cubic", "easein_quart",   "easeout_quart",     "easeinout_quart", "easein_quint",
        "easeout_quint",  "easeinout_quint", "easein_expo",       "easeout_expo",  "easeinout_expo",
        "easein_circ",    "easeout_circ",    "easeinout_circ",    "easein_sine",   "easeout_sine",
        "easeinout_sine", "easein_back",     "easeout_back",      "easeinout_back", "easein_elastic",
        "easeout_elastic", "easeinout_elastic", "easein_bounce",  "easeout_bounce", "easeinout_bounce",
    };
    // Names map to 1..30 by position and unknown names to 0, which EaseValue treats as linear;
    // matching is exact, so easeout_quad gives 2 and EaseOut_Quad gives 0.
    for (std::int32_t i = 0; i < 30; ++i)
        if (name == kNames[i]) return i + 1;
    return 0;
}

// amplitude is the overshoot of the back curves and the height of the elastic ones, and period is
// the elastic period; 0 selects the default in each case.
double EaseValue(std::int32_t easing, double t, double b, double c, double d, double amplitude, double period) {
    double u;
    switch (easing) {
    case 1:
        u = t / d;
        return c * u * u + b;
    case 2:
        u = t / d;
        return -c * u * (u - 2.0) + b;
    case 3:
        // In-out curves run on doubled time: the first half covers u in 0..1 and reaches b + c/2
        // at u = 1, and the second half continues from there.
        u = t / (d / 2.0);
        if (u < 1.0) return c / 2.0 * u * u + b;
        u -= 1.0;
        return -c / 2.0 * (u * (u - 2.0) - 1.0) + b;
    case 4:
        u = t / d;
        return c * u * u * u + b;
    case 5:
        // Out curves shift u into -1..0, so the polynomial reaches exactly b + c at t = d.
        u = t / d - 1.0;
        return c * (u * u * u + 1.0) + b;
    case 6:
        u = t / (d / 2.0);
        if (u < 1.0) return c / 2.0 * u * u * u + b;
        u -= 2.0;
        return c / 2.0 * (u * u * u + 2.0) + b;
    case 7:
        u = t / d;
        return c * u * u * u * u + b;
    case 8:
        u = t / d - 1.0;
        return -c * (u * u * u * u - 1.0) + b;
    case 9:
        u = t / (d / 2.0);
        if (u < 1.0) return c / 2.0 * u * u * u * u + b;
        u -= 2.0;
        return -c / 2.0 * (u * u * u * u - 2.0) + b;
    case 10:
        u = t / d;
        return c * u * u * u * u * u + b;
    case 11:
        u = t / d - 1.0;
        return c * (u * u * u * u * u + 1.0) + b;
    case 12:
        u = t / (d / 2.0);
        if (u < 1.0) return c / 2.0 * u * u * u * u * u + b;
        u -= 2.0;
        return c / 2.0 * (u * u * u * u * u + 2.0) + b;
    case 13:
        // At t = 0 the formula would give 2^-10 = 0.0009765625 of c, so the start is set to b
        // exactly; the out and in-out curves do the same at the end.
        if (t == 0.0) return b;
        return c * std::pow(2.0, 10.0 * (t / d - 1.0)) + b;
    case 14:
        if (t == d) return b + c;
        return c * (1.0 - std::pow(2.0, -10.0 * t / d)) + b;
    case 15:
        if (t == 0.0) return b;
        if (t == d) return b + c;
        u = t / (d / 2.0);
        if (u < 1.0) return c / 2.0 * std::pow(2.0, 10.0 * (u - 1.0)) + b;
        return c / 2.0 * (2.0 - std::pow(2.0, -10.0 * (u - 1.0))) + b;
    case 16:
        u = t / d;
        return -c * (std::sqrt(1.0 - u * u) - 1.0) + b;
    case 17:
        u = t / d - 1.0;
        return c * std::sqrt(1.0 - u * u) + b;
    case 18:
        u = t / (d / 2.0);
        if (u < 1.0) return -c / 2.0 * (std::sqrt(1.0 - u * u) - 1.0) + b;
        u -= 2.0;
        return c / 2.0 * (std::sqrt(1.0 - u * u) + 1.0) + b;
    case 19:
        u = t / d;
        return -c * std::cos(u * kHalfPi) + c + b;
    case 20:
        u = t / d;
        return c * std::sin(u * kHalfPi) + b;
    case 21:
        u = t / d;
        return -c / 2.0 * (std::cos(kPi * u) - 1.0) + b;
    case 22: {
        // With the default overshoot of 1.70158, this curve dips to about 10% of c below b near u
        // = 0.42 before rising.
        double s = amplitude != 0.0 ? amplitude : kBackOvershoot;
        u = t / d;
        return c * u * u * ((s + 1.0) * u - s) + b;
    }
    case 23: {
        double s = amplitude != 0.0 ? amplitude : kBackOvershoot;
        u = t / d - 1.0;
        return c * (u * u * ((s + 1.0) * u + s) + 1.0) + b;
    }
    case 24: {
        double s = (amplitude != 0.0 ? amplitude : kBackOvershoot) * kBackInOutFactor;
        u = t / (d / 2.0);
        if (u < 1.0) return c / 2.0 * (u * u * ((s + 1.0) * u - s)) + b;
        u -= 2.0;
        return c / 2.0 * (u * u * ((s + 1.0) * u + s) + 2.0) + b;
    }
    case 25: {
        if (t == 0.0) return b;
        u = t / d;
        if (u == 1.0) return b + c;
        // The default period follows the duration: a 1000 ms tween oscillates about every 300 ms.
        double p = period != 0.0 ? period : d * kElasticPeriod;
        double a = amplitude, q;
        ElasticShape(c, p, a, q);
        // u moves into -1..0, so 2^(10u) grows from 2^-10 to 1 and the swing builds toward the
        // end.
        u -= 1.0;
        return -(a * std::pow(2.0, 10.0 * u) * std::sin((u * d - q) * kTwoPi / p)) + b;
    }
    case 26: {
        if (t == 0.0) return b;
        u = t / d;
        if (u == 1.0) return b + c;
        double p = period != 0.0 ? period : d * kElasticPeriod;
        double a = amplitude, q;
        ElasticShape(c, p, a, q);
        return a * std::pow(2.0, -10.0 * u) * std::sin((u * d - q) * kTwoPi / p) + c + b;
    }
    case 27: {
        if (t == 0.0) return b;
        u = t / (d / 2.0);
        if (u == 2.0) return b + c;
        double p = period != 0.0 ? period : d * kElasticInOutPeriod;
        double a = amplitude, q;
        ElasticShape(c, p, a, q);
        // The half is chosen before the shift, because both halves use u - 1.
        bool firstHalf = u < 1.0;
        u -= 1.0;
        if (firstHalf) return -0.5 * (a * std::pow(2.0, 10.0 * u) * std::sin((u * d - q) * kTwoPi / p)) + b;
        return a * std::pow(2.0, -10.0 * u) * std::sin((u * d - q) * kTwoPi / p) * 0.5 + c + b;
    }
    case 28:
        return BounceIn(t, b, c, d);
    case 29:
        return BounceOut(t, b, c, d);
    case 30:
        // Each half plays a full bounce at double speed and half size: the first goes from b to b
        // + c/2, the second from b + c/2 to b + c.
        if (t < d / 2.0) return BounceIn(t * 2.0, 0.0, c, d) * 0.5 + b;
        return BounceOut(t * 2.0 - d, 0.0, c, d) * 0.5 + c * 0.5 + b;
    default:
        // Any other number, including 0 from an unknown name, is linear.
        return c * t / d + b;
    }
}

namespace {

template <class T>
T ConvertValue(double value);

template <>
float ConvertValue<float>(double value) {
    return static_cast<float>(value);
}

// Toward zero, held inside the range of int (a curve that overshoots must not
// make the conversion undefined).
template <>
int ConvertValue<int>(double value) {
    // A NaN from a curve is written as 0.
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

}  // namespace

template <class T>
TTween<T>::TTween(Setter setter, T from, T to, std::int32_t duration, std::int32_t delay)
    : from_(static_cast<double>(from)),
      to_(static_cast<double>(to)),
      duration_(duration),
      delay_(delay),
      setter_(std::move(setter)) {}

template <class T>
void TTween<T>::Set(double value) {
    // A tween without a setter still keeps its timing and runs its completion.
    if (setter_) setter_(ConvertValue<T>(value));
}

template <class T>
void TTween<T>::Complete() {
    // A setter that stopped its own tween has asked for no completion. The
    // completion is taken out before it runs, so it runs once even when it
    // reaches this tween again.
    if (stopped_) return;
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion();
}

template <class T>
bool TTween<T>::Update(std::uint32_t now) {
    using platform::Elapsed;
    if (finished_) return true;
    if (!started_) {
        started_ = true;
        // The clock is read at the first Update, not at construction, so the delay counts from
        // there; start and end wrap with the 32-bit clock.
        start_ = now + static_cast<std::uint32_t>(delay_);
        end_ = start_ + static_cast<std::uint32_t>(duration_);
    }
    if (Elapsed(now, start_) <= 0) {
        // The delay (or a pass interval) is running.
        Set(from_);
        return false;
    }
    if (Elapsed(now, end_) >= 0) {
        // Repeats come before reversals: while repeats remain, each pass restarts from the same
        // from_; only after that do reversals swap the ends. A value of -1 in either means
        // endless.
        if (repeats_ == 0 && reversals_ == 0) {
            finished_ = true;
            Set(to_);
            Complete();
            return true;
        }
        // The next pass starts after the pass interval, earlier by the time
        // this update came late, so that the passes do not drift.
        std::uint32_t over = now - end_;
        // With end at 1000, duration 500, an update at 1030 and no interval, over is 30, so the
        // next pass runs from 1000 to 1500; an update later than a whole duration gives up this
        // catch-up and starts from now.
        std::uint32_t early = static_cast<std::int64_t>(over) < duration_ ? over : 0;
        start_ = now + static_cast<std::uint32_t>(passInterval_) - early;
        end_ = start_ + static_cast<std::uint32_t>(duration_);
        if (repeats_ != 0) {
            if (repeats_ != -1) --repeats_;
        } else {
            if (reversals_ != -1) --reversals_;
            std::swap(from_, to_);
            reversed_ = !reversed_;
        }
        if (Elapsed(now, start_) <= 0) {
            Set(from_);
            return false;
        }
    }
    // t counts from the current pass start, and after a swap from_ and to_ run the curve backward.
    double t = static_cast<double>(Elapsed(now, start_));
    Set(EaseValue(easing_, t, from_, to_ - from_, static_cast<double>(duration_), amplitude_, period_));
    return false;
}

template <class T>
void TTween<T>::Stop() {
    // stopped_ also keeps Complete from ever running; finished_ makes later Updates report the
    // tween as ended at once.
    finished_ = true;
    stopped_ = true;
}

template <class T>
void TTween<T>::Finish() {
    if (finished_) return;
    // Marked first: a setter or completion that finishes the tween again
    // does nothing.
    finished_ = true;
    // The value at which the remaining passes would have ended.
    bool oddReversals = reversals_ > 0 && reversals_ % 2 == 1;
    Set(oddReversals ? from_ : to_);
    Complete();
}

// Only float and int tweens are built, matching the two ConvertValue specialisations.
template class TTween<float>;
template class TTween<int>;

CTweenQueue::~CTweenQueue() = default;

void CTweenQueue::Add(std::unique_ptr<ITween> tween) {
    // A null tween is ignored.
    if (tween) tweens_.push_back(std::move(tween));
}

void CTweenQueue::Leave() {
    // Only the outermost Update or Drain frees retired tweens; a nested call returns with them
    // still kept.
    if (--depth_ > 0) return;
    // Moved to a local first, so a tween destructor that reaches the queue finds retired_ already
    // empty.
    std::vector<std::unique_ptr<ITween>> retired = std::move(retired_);
    retired_.clear();
    // Deleted here, after the queue is consistent again.
}

bool CTweenQueue::Update(std::uint32_t now) {
    ++depth_;
    bool ended = true;
    while (!tweens_.empty()) {
        ITween* first = tweens_.front().get();
        // A tween that has not ended halts the pass with ended false; an empty queue reports true.
        if (!first->Update(now)) {
            ended = false;
            break;
        }
        // Unless a callback has emptied the queue meanwhile, the first tween
        // is still in front.
        if (!tweens_.empty() && tweens_.front().get() == first) {
            // Kept rather than deleted, because this Update may be nested inside a setter or
            // completion of a tween further out.
            retired_.push_back(std::move(tweens_.front()));
            tweens_.pop_front();
        }
    }
    Leave();
    return ended;
}

void CTweenQueue::Drain(bool finish) {
    ++depth_;
    while (!tweens_.empty()) {
        // Taken out before it is called, so that a callback that reaches the
        // queue again goes on with the next tween, never this one.
        retired_.push_back(std::move(tweens_.front()));
        tweens_.pop_front();
        ITween* tween = retired_.back().get();
        // Finish writes the final value and runs the completion; Stop writes nothing and skips the
        // completion.
        if (finish) {
            tween->Finish();
        } else {
            tween->Stop();
        }
    }
    Leave();
}

void CTweenQueue::Stop() { Drain(false); }

void CTweenQueue::Finish() { Drain(true); }

}  // namespace quenlow
