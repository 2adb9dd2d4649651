// Freshness rule for DFU listing results.
#include "firmware/OrraDfuListingGate.h"

int OrraDfuListingGate::begin(int page) {
    m_inFlight = true;
    m_page = page;
    return ++m_latest;
}

bool OrraDfuListingGate::finish(int ticket, int currentPage, bool flashing) {
    if (ticket != m_latest)
        return false; // replaced by a newer listing, which still counts as in flight
    m_inFlight = false;
    return m_page == currentPage && !flashing;
}
