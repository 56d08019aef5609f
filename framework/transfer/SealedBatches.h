#pragma once
// The upload batches one owner (the transfer queue's upload worker, a sync
// pass) has sealed and not yet sent. Each batch's files are read and gzipped
// on the global queue (BatchSending) while the owner collects the next one;
// the owner sends them itself, one request at a time, in the order sealed,
// so the service gets the same requests in the same order as when each batch
// is read and sent in turn. Batches are prepared in lanes, oldest first
// (BatchSending::Lanes, one per core the process may use by default), and at
// most `ahead` are sealed at once (their bytes are all that is held), two per
// lane by default, so that no lane idles while the owner waits for the
// oldest batch or sends it: sending waits for the oldest once that many are
// sealed.
//
// The owner's data of a batch (`Extra`: its rows, marks) travels with it and
// comes back with the batch's code when it is sent, or unsent when the
// batches are given up.
#include "BatchFileInfo.h"
#include "BatchSending.h"
#include "PrepareForUpload.h"

#include <QList>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

template <typename Extra>
class SealedBatches {
public:
    // Batches prepared at once by default: one per core the process may use,
    // 2 to 8.
    static std::size_t defaultLanes() { return std::size_t(std::clamp(PrepareForUpload::availableCores(), 2, 8)); }

    explicit SealedBatches(std::size_t ahead = 2 * defaultLanes(), std::size_t lanes = defaultLanes())
        : m_ahead(std::max<std::size_t>(ahead, 1)), m_lanes(int(std::max<std::size_t>(lanes, 1))) {}

    bool empty() const { return m_sealed.empty(); }
    std::size_t size() const { return m_sealed.size(); }
    std::size_t ahead() const { return m_ahead; }

    // Seals a batch: the places of its files are looked up now, their bytes
    // read (and gzipped) in the lanes, after the batches sealed before.
    void seal(const QList<BatchFileInfo>& files, Extra extra) {
        Entry entry{std::make_shared<BatchSending>(files), std::move(extra)};
        entry.sending->start(m_lanes);
        m_sealed.push_back(std::move(entry));
    }

    // Sends the oldest batches, in order: those whose bytes are ready, the
    // oldest (waiting for its bytes) while `ahead` are sealed, and every one
    // with `all`. Each sent batch is handed to ended(Extra&&, code) before the
    // next is sent; ended returns false to send no more now.
    template <typename Ended>
    void send(bool all, Ended&& ended) {
        while (!m_sealed.empty() && (all || m_sealed.size() >= m_ahead || m_sealed.front().sending->ready())) {
            Entry entry = std::move(m_sealed.front());
            m_sealed.pop_front();
            const quint64 code = entry.sending->send();
            if (!ended(std::move(entry.extra), code)) return;
        }
    }

    // Gives every sealed batch up unsent: the owner's data, oldest first. A
    // preparation still running ends on its own (its state lives with its
    // work) and is never sent.
    std::vector<Extra> giveUp() {
        std::vector<Extra> extras;
        extras.reserve(m_sealed.size());
        for (Entry& entry : m_sealed) extras.push_back(std::move(entry.extra));
        m_sealed.clear();
        return extras;
    }

private:
    struct Entry {
        std::shared_ptr<BatchSending> sending;
        Extra extra;
    };
    std::size_t m_ahead;
    BatchSending::Lanes m_lanes;
    std::deque<Entry> m_sealed;
};
