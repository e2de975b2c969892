// The H.264 encoder's picture types and coding order, decided on the M3:
// the intra-period counters, the two coding-order queues (B pictures wait
// in the B queue until their following anchor picture was coded; the coding
// queue holds pictures in coding order), forced IDR pictures, the flush at
// the end of a stream, streams that begin with B pictures and the IDR
// decision. Pure logic: nothing here touches the accelerator.
#pragma once
#include <cstdint>

extern "C" {

// Picture types (the numbering of the H.264 slice types for 0 to 2).
#define H264ENC_TYPE_P 0u
#define H264ENC_TYPE_B 1u
#define H264ENC_TYPE_I 2u
#define H264ENC_TYPE_IDR 3u

typedef struct H264ENC_QEntry {
    uint32_t planes[3];
    int32_t inputId;
    uint8_t type;
    uint8_t freeFlag;
    uint8_t tag;
    uint8_t moved;
    uint32_t control;
    uint32_t meta;
} H264ENC_QEntry;

typedef struct H264ENC_Queue {
    H264ENC_QEntry* entries;
    uint8_t capacity, count, writeIndex, readIndex;
} H264ENC_Queue;

#define H264ENC_SMALL_QUEUE 4u
#define H264ENC_LARGE_QUEUE 31u

typedef struct H264ENC_Order {
    int16_t iLeft, pLeft, bLeft;   // pictures of each type left in the intra period
    int16_t reserved0;
    int32_t S;                     // input pictures since the last forced IDR or re-initialisation
    uint32_t C;                    // pictures coded since the last IDR taken
    uint32_t iSinceIdr;
    uint16_t R, N;                 // intra interval, inter-frame interval
    uint16_t nMax;                 // the creation maximum of N
    uint8_t latestType;            // of the latest input picture
    uint8_t tag;                   // group tag of the latest input picture
    int32_t forced;                // -1 none, 3 IDR
    uint8_t ready;                 // a picture is coded in this call
    uint8_t drain, flushPending, lastType;
    uint8_t gop;                   // 1: the stream begins with B pictures (cleared at the first IDR)
    uint8_t firstPicture;          // the IDR mark of re-initialisation stands
    uint8_t forcedTaken;           // the picture taken was forced to an IDR
    uint8_t reserved1;
    int32_t takenId;               // input id of the picture taken (0: none)
    H264ENC_QEntry taken;          // the picture coded in this call
    H264ENC_Queue bq, cq;
} H264ENC_Order;

// Re-initialisation: counters and queues cleared, S and C 0, the IDR mark
// for the first picture, the GOP structure applied. The entry arrays hold
// `capacity` entries each.
void H264ENC_OrderReset(H264ENC_Order* o, H264ENC_QEntry* bEntries, H264ENC_QEntry* cEntries, uint8_t capacity,
                        uint8_t gop, uint16_t nMax);
// Points the queues at their entry arrays again (the arrays may move with
// the instance).
void H264ENC_OrderPlace(H264ENC_Order* o, H264ENC_QEntry* bEntries, H264ENC_QEntry* cEntries);
// The type of a new input picture (into latestType).
void H264ENC_PictureType(H264ENC_Order* o);
// Coding order for one call; 0, or -1 when draining with nothing left. On
// return `ready` says whether a picture is coded now, `taken` is it and
// takenId its input id (0 when none).
int32_t H264ENC_CodingOrder(H264ENC_Order* o, const uint32_t planes[3], int32_t inputId, uint32_t control,
                            uint32_t meta, bool headerOnly, bool decides, bool fieldByField);
// The IDR decision for the picture taken: its final type (I pictures become
// IDR pictures every `idrInterval`-th time, when forced, or as the first).
uint8_t H264ENC_IdrDecision(H264ENC_Order* o, uint8_t type, bool headerOnly, bool secondField, int32_t idrInterval);

// One call's decisions in the order the process entry makes them: the type
// of the input picture when the call decides one, the coding order, and for
// the picture taken the IDR decision (the GOP structure flag is cleared when
// an IDR is taken). Returns -1 when nothing is left to code (draining with
// both queues empty), else 0; *coded is the coded picture's type, or -1 when
// no picture is coded in this call.
int32_t H264ENC_OrderCall(H264ENC_Order* o, const uint32_t planes[3], int32_t inputId, uint32_t control,
                          uint32_t meta, bool headerOnly, bool decides, bool fieldByField, bool secondField,
                          int32_t idrInterval, int32_t* coded);
// The end of a call: the input picture count moves on when an input picture
// was consumed, the coded count when a picture was coded; the latest type is
// I when no type was decided.
void H264ENC_OrderEnd(H264ENC_Order* o, bool consumed, bool codedPicture, bool decided);

// Queue operations (for tests of their own).
void H264ENC_QueueReset(H264ENC_Queue* q);
bool H264ENC_QueuePush(H264ENC_Queue* q, const H264ENC_QEntry* e);
bool H264ENC_QueuePop(H264ENC_Queue* q, H264ENC_QEntry* e);
// Moves the first entry of `src` (from its read index) with group tag `tag`
// and every later one to `dst` as P pictures with the moved flag; returns
// the number moved.
uint32_t H264ENC_QueueMove(H264ENC_Queue* dst, H264ENC_Queue* src, uint8_t tag);
// False when the entry at the read index carries `tag`; true otherwise and
// for an empty queue.
bool H264ENC_QueueHeadTest(const H264ENC_Queue* q, uint8_t tag);

} // extern "C"

static_assert(sizeof(H264ENC_QEntry) == 28);
