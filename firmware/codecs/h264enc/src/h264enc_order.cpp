// Picture types and coding order of the H.264 encoder (see h264enc_order.h).
#include "h264enc_order.h"

#include <cstring>

extern "C" {

// Capacity and entries must be set before the call, because the loop clears exactly that many
// slots.
void H264ENC_QueueReset(H264ENC_Queue* q) {
    for (uint32_t k = 0; k < q->capacity; k++) {
        std::memset(&q->entries[k], 0, sizeof(H264ENC_QEntry));
        q->entries[k].freeFlag = 1;
    }
    q->count = q->writeIndex = q->readIndex = 0;
}

// Copies the entry into the ring. A full queue is left unchanged and reports false; that test also
// returns before the modulo when capacity is 0.
bool H264ENC_QueuePush(H264ENC_Queue* q, const H264ENC_QEntry* e) {
    if (q->count >= q->capacity) return false;
    q->entries[q->writeIndex] = *e;
    q->writeIndex = uint8_t((q->writeIndex + 1u) % q->capacity);
    q->count++;
    return true;
}

bool H264ENC_QueuePop(H264ENC_Queue* q, H264ENC_QEntry* e) {
    if (q->count == 0) return false;
    *e = q->entries[q->readIndex];
    q->readIndex = uint8_t((q->readIndex + 1u) % q->capacity);
    q->count--;
    return true;
}

// Searches from the oldest entry for the first one with this tag, then moves it and everything
// behind it to dst as P pictures. Without a match, found equals count and nothing moves. The
// result counts the entries dst accepted.
uint32_t H264ENC_QueueMove(H264ENC_Queue* dst, H264ENC_Queue* src, uint8_t tag) {
    uint32_t found = src->count;
    for (uint32_t k = 0; k < src->count; k++)
        if (src->entries[(src->readIndex + k) % src->capacity].tag == tag) {
            found = k;
            break;
        }
    uint32_t moved = 0;
    for (uint32_t k = found; k < src->count; k++) {
        H264ENC_QEntry e = src->entries[(src->readIndex + k) % src->capacity];
        e.type = H264ENC_TYPE_P;
        e.moved = 1;
        e.tag = tag;
        if (H264ENC_QueuePush(dst, &e)) moved++;
    }
    // The source ends before the found entry.
    src->count = uint8_t(found);
    // Pulls the write position back to the cut: with capacity 4, readIndex 3 and found 1 it
    // becomes 0.
    src->writeIndex = uint8_t((src->readIndex + found) % src->capacity);
    return moved;
}

// True means the head does not carry this tag, which includes an empty queue.
bool H264ENC_QueueHeadTest(const H264ENC_Queue* q, uint8_t tag) {
    if (q->count == 0) return true;
    return q->entries[q->readIndex].tag != tag;
}

// Swaps the storage pointers alone; counts and indexes carry on and apply to the new arrays.
void H264ENC_OrderPlace(H264ENC_Order* o, H264ENC_QEntry* bEntries, H264ENC_QEntry* cEntries) {
    o->bq.entries = bEntries;
    o->cq.entries = cEntries;
}

void H264ENC_OrderReset(H264ENC_Order* o, H264ENC_QEntry* bEntries, H264ENC_QEntry* cEntries, uint8_t capacity,
                        uint8_t gop, uint16_t nMax) {
    // R and N are the caller's settings and must survive the memset.
    uint16_t R = o->R, N = o->N;
    std::memset(o, 0, sizeof *o);
    o->R = R;
    o->N = N;
    o->nMax = nMax;
    o->forced = -1;
    o->bq = H264ENC_Queue{bEntries, capacity, 0, 0, 0};
    o->cq = H264ENC_Queue{cEntries, capacity, 0, 0, 0};
    H264ENC_QueueReset(&o->bq);
    H264ENC_QueueReset(&o->cq);
    o->firstPicture = 1;
    o->gop = gop;
    o->latestType = H264ENC_TYPE_I;
    o->lastType = H264ENC_TYPE_I;
    if (gop && nMax > 1) {
        o->bLeft = int16_t(nMax - 1);
        o->S = -int32_t(nMax - 1);
    }
}

void H264ENC_PictureType(H264ENC_Order* o) {
    int32_t R = o->R;
    int32_t N = R == 1 ? 1 : o->N;
    int32_t D = R;
    if (o->iLeft + o->pLeft + o->bLeft == 0) {
        if (R == 1) {
            o->iLeft = 1;
        } else if (N != 0) {
            o->iLeft = 1;
            D = (R / N) * N;
            o->pLeft = int16_t(D / N - 1);
            o->bLeft = int16_t(D - D / N);
        }
    }
    uint8_t type;
    // Testing N for 0 here also keeps the modulo below from dividing by zero.
    if (o->iLeft == 1 || N == 0) {
        type = H264ENC_TYPE_I;
        o->iLeft--;
    } else if (o->S % N != 0) {
        type = H264ENC_TYPE_B;
        o->bLeft--;
    } else {
        type = H264ENC_TYPE_P;
        o->pLeft--;
    }
    if (o->forced == 3 && N != 0) {
        o->iLeft = 0;
        o->bLeft = int16_t(D - D / N);
        o->pLeft = int16_t(D / N - 1);
        type = H264ENC_TYPE_I;
    }
    o->latestType = type;
}

int32_t H264ENC_CodingOrder(H264ENC_Order* o, const uint32_t planes[3], int32_t inputId, uint32_t control,
                            uint32_t meta, bool headerOnly, bool decides, bool fieldByField) {
    int32_t N = o->N == 0 ? 1 : o->N;
    int32_t G = o->gop ? 1 : 0;
    // Tags group an anchor with the B pictures shown before it. With gop 0 and N 3, positions 1 to
    // 3 get tag 0 and 4 to 6 get tag 1; C gives the tag due next in coding order. Zero is handled
    // apart because subtracting 1 would go below it.
    uint8_t nextTag = o->C == 0 ? 0 : uint8_t((o->C - uint32_t(G ? 0 : 1)) / uint32_t(N));
    o->tag = o->S == 0 ? 0 : uint8_t((o->S + (G ? N : 0) - 1) / N);
    o->ready = 0;
    o->takenId = 0;
    o->forcedTaken = 0;
    if (headerOnly) {
        std::memset(&o->taken, 0, sizeof o->taken);
        o->ready = 1;
        return 0;
    }
    if (o->forced == 3 && decides && !o->drain) {
        // Pictures waiting for an anchor are coded as P pictures before the IDR.
        H264ENC_QEntry e;
        while (H264ENC_QueuePop(&o->bq, &e)) {
            e.type = H264ENC_TYPE_P;
            e.tag = o->tag;
            e.moved = 1;
            H264ENC_QueuePush(&o->cq, &e);
        }
        o->latestType = H264ENC_TYPE_IDR;
        o->forced = -1;
        o->S = 0;
        // Nothing has been coded yet, so the first picture out has no reference and cannot stay P.
        if (o->C == 0 && o->cq.count > 0) o->cq.entries[o->cq.readIndex].type = H264ENC_TYPE_I;
    }
    if (o->drain && o->flushPending) {
        o->flushPending = 0;
        // Trailing B pictures will get no later anchor, so they become P. This runs once per
        // flush.
        if (o->lastType == H264ENC_TYPE_B) H264ENC_QueueMove(&o->cq, &o->bq, o->tag);
    }
    if (!o->drain) o->lastType = o->latestType;
    if (o->drain) {
        if (o->bq.count == 0 && o->cq.count == 0) return -1;
        o->ready = 1;
    } else {
        H264ENC_QEntry e{};
        for (int k = 0; k < 3; k++) e.planes[k] = planes[k];
        e.inputId = inputId;
        e.type = o->latestType;
        e.tag = o->tag;
        e.control = control;
        e.meta = meta;
        if (e.type == H264ENC_TYPE_B) {
            o->bq.entries[o->bq.writeIndex].freeFlag = 0;
            H264ENC_QueuePush(&o->bq, &e);
        } else {
            H264ENC_QueuePush(&o->cq, &e);
            if (!H264ENC_QueueHeadTest(&o->bq, o->tag))
                for (uint32_t k = 0; k < o->bq.capacity; k++) o->bq.entries[k].freeFlag = 1;
        }
        // Holds output until enough pictures wait, counting the one just queued: with N 3 that is
        // 3, or 5 field by field.
        int32_t need = fieldByField ? 2 * N - 1 : N;
        if (int32_t(o->bq.count) + int32_t(o->cq.count) < need) return 0;
        o->ready = 1;
    }
    // Take the picture coded now.
    H264ENC_QEntry t{};
    // The anchor goes before the B pictures of its tag, so input 0 1 2 3 leaves as 0 3 1 2.
    bool fromC = !H264ENC_QueueHeadTest(&o->cq, nextTag);
    if (fromC || o->bq.count == 0) H264ENC_QueuePop(&o->cq, &t);
    else H264ENC_QueuePop(&o->bq, &t);
    if (t.type == H264ENC_TYPE_IDR) {
        // C restarts when the IDR leaves the queue, not when it arrives, since earlier pictures
        // are still coded under the old count.
        o->C = 0;
        o->forcedTaken = 1;
    }
    o->taken = t;
    o->takenId = t.inputId;
    return 0;
}

uint8_t H264ENC_IdrDecision(H264ENC_Order* o, uint8_t type, bool headerOnly, bool secondField, int32_t idrInterval) {
    if (o->gop && o->R > 0 && type != H264ENC_TYPE_I && type != H264ENC_TYPE_IDR && o->C % o->R == 0)
        type = H264ENC_TYPE_I;
    if (headerOnly || secondField) return type;
    if (type != H264ENC_TYPE_I && type != H264ENC_TYPE_IDR) return type;
    bool idr = o->forcedTaken || type == H264ENC_TYPE_IDR || (idrInterval != 0 && o->iSinceIdr == uint32_t(idrInterval));
    if (o->firstPicture) idr = true;
    if (idr) {
        o->iSinceIdr = 0;
        type = H264ENC_TYPE_IDR;
    } else {
        type = H264ENC_TYPE_I;
    }
    o->iSinceIdr++;
    o->firstPicture = 0;
    return type;
}

// Runs type choice, queueing and IDR decision in that order. A return of 0 with coded at -1 means
// no picture is due yet; -1 means the drain has emptied both queues.
int32_t H264ENC_OrderCall(H264ENC_Order* o, const uint32_t planes[3], int32_t inputId, uint32_t control,
                          uint32_t meta, bool headerOnly, bool decides, bool fieldByField, bool secondField,
                          int32_t idrInterval, int32_t* coded) {
    *coded = -1;
    if (decides && !headerOnly && !o->drain) H264ENC_PictureType(o);
    if (H264ENC_CodingOrder(o, planes, inputId, control, meta, headerOnly, decides, fieldByField) < 0) return -1;
    if (!o->ready || headerOnly) return 0;
    if (o->taken.type == H264ENC_TYPE_IDR) o->gop = 0;
    uint8_t t = H264ENC_IdrDecision(o, o->taken.type, headerOnly, secondField, idrInterval);
    // Clearing gop switches both tag formulas to their other form from the next call on.
    if (t == H264ENC_TYPE_IDR) o->gop = 0;
    o->taken.type = t;
    *coded = t;
    return 0;
}

// Call after H264ENC_OrderCall, which needs C as the count before the current picture. S and C
// advance separately because a picture may be taken in without one being coded, and draining does
// the reverse.
void H264ENC_OrderEnd(H264ENC_Order* o, bool consumed, bool codedPicture, bool decided) {
    if (consumed) o->S++;
    if (codedPicture) o->C++;
    if (!decided) o->latestType = H264ENC_TYPE_I;
}

} // extern "C"
