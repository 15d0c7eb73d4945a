#include "WindowPlacement.h"

namespace {

struct TBounds {
    int64_t Left, Top, Right, Bottom;
};

TBounds EdgesOf(const TMonitorBounds& m)
{
    return {m.Left, m.Top, int64_t{m.Left} + m.Width, int64_t{m.Top} + m.Height};
}

// The sum of the distances by which R sticks out of the monitor on each side.
int64_t Overhang(const TRect& r, const TBounds& m)
{
    int64_t sum = 0;
    if (r.Left < m.Left)
        sum += m.Left - r.Left;
    if (r.Right > m.Right)
        sum += r.Right - m.Right;
    if (r.Top < m.Top)
        sum += m.Top - r.Top;
    if (r.Bottom > m.Bottom)
        sum += r.Bottom - m.Bottom;
    return sum;
}

void MoveBy(TRect& r, int64_t dx, int64_t dy)
{
    r.Left += dx;
    r.Right += dx;
    r.Top += dy;
    r.Bottom += dy;
}

}  // namespace

void FitToMonitor(TRect& r, const std::vector<TMonitorBounds>& monitors)
{
    // The least overhang wins and the earlier monitor wins a tie. Every
    // monitor is a candidate, however far away the rectangle lies, so the
    // window always lands on one.
    const TMonitorBounds* chosen = nullptr;
    int64_t best = 0;
    for (const TMonitorBounds& monitor : monitors) {
        const int64_t overhang = Overhang(r, EdgesOf(monitor));
        if (chosen == nullptr || overhang < best) {
            chosen = &monitor;
            best = overhang;
        }
    }
    if (chosen == nullptr || best == 0)
        return;

    const TBounds m = EdgesOf(*chosen);
    if (r.Right > m.Right)
        MoveBy(r, m.Right - r.Right, 0);
    if (r.Bottom > m.Bottom)
        MoveBy(r, 0, m.Bottom - r.Bottom);
    if (r.Left < m.Left)
        MoveBy(r, m.Left - r.Left, 0);
    if (r.Top < m.Top)
        MoveBy(r, 0, m.Top - r.Top);
    if (r.Right > m.Right)
        r.Right = m.Right;
    if (r.Bottom > m.Bottom)
        r.Bottom = m.Bottom;
}
