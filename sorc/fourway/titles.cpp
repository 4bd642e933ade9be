// The title rows of the four-way screen: the frame's border above each
// window with the label of the instance whose caller holds the window
// (under a WWIV host instance k in window k, "Inst k" as it always was;
// with the door's own table the seat's holder, and no label on a free
// seat), and the callers that the window form of the who's-on listing
// writes into them. Once they show callers they are kept true: a pass
// looks again at most every TITLE_LOOK_MS and writes them anew when
// somebody came, went or moved.
#include "fourway/fourway.h"

#include "term/term.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr int INNER = 78;        // columns between the frame's two borders
constexpr int LABEL_GAP = 4;     // two rules and a blank before the label, a blank after it

long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The label window k shows for the holders h.
long label_of(const Fwholders& h, int k)
{
    return own_table ? h.inst[k] : k;
}

}  // namespace

void title_row(const char* lead, int k, long inst)
{
    const char* left = k == 1 ? "\311" : "\314";
    const char* right = k == 1 ? "\273" : "\271";
    char rule[INNER + 1] = "";
    if (inst <= 0) {
        add_rule(rule, sizeof rule, '\315', INNER);
        plnr("%s%s%s%s", lead, left, rule, right);
        return;
    }
    char label[16];
    int n = std::snprintf(label, sizeof label, "Inst %ld", inst);
    add_rule(rule, sizeof rule, '\315', INNER - LABEL_GAP - n);
    plnr("%s%s\315\315 \003D%s\003e %s%s", lead, left, label, rule, right);
}

void titles_enter(Fwtitles& t)
{
    t = Fwtitles{};
    if (own_table)
        fw_holders(t.shown, nullptr);   // unread, every seat shows free
    for (int k = 1; k <= FW_WINDOWS; ++k)
        t.label[k] = label_of(t.shown, k);
}

// The labels that changed, then the window form: it rewrites every title
// row's caller, location and chat status.
void titles_show(Fwtitles& t, const Fwholders& h)
{
    for (int k = 1; k <= FW_WINDOWS; ++k) {
        long inst = label_of(h, k);
        if (inst == t.label[k])
            continue;
        char lead[24];
        std::snprintf(lead, sizeof lead, "\033[%d;1H\003e", fw_title_row(k));
        title_row(lead, k, inst);
        t.label[k] = inst;
    }
    print_holders(h);
    t.shown = h;
    t.listed = true;
    t.look_at = now_ms() + TITLE_LOOK_MS;
}

void titles_list(Fwtitles& t)
{
    Fwholders h;
    if (fw_holders(h, INST_MISSING))
        titles_show(t, h);
}

void titles_check(Fwtitles& t)
{
    if (!t.listed || now_ms() < t.look_at)
        return;
    t.look_at = now_ms() + TITLE_LOOK_MS;
    Fwholders h;
    if (fw_holders(h, nullptr) && !fw_same_holders(h, t.shown))
        titles_show(t, h);
}
