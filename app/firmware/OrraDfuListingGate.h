// Lets a DFU listing's result act on a window only while it still means something.
#pragma once

// A listing can take up to a minute while the window polls every few seconds and the owner moves on. A
// result is applied only when it is the newest listing started, the page that asked for it is still
// shown, and no flash runs: a late answer must never switch the page under a flash. Polling starts no
// listing while one is in flight; a listing the window needs right away (before flashing) replaces it.
class OrraDfuListingGate {
public:
    // page: the page shown when the listing starts, as the window numbers its pages.
    // Returns the listing's ticket.
    int begin(int page);
    // Whether a poll may start a listing now.
    bool idle() const { return !m_inFlight; }
    // The listing with this ticket ended. True when its result may be applied to the current page.
    bool finish(int ticket, int currentPage, bool flashing);

private:
    int m_latest = 0;
    int m_page = -1;
    bool m_inFlight = false;
};
