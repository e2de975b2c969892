// What the JPEG nodes' tests put around them: a configuration tree with
// the capture's settings, a data set, frames from the buffer manager filled
// with a picture at their offsets, the nodes made by name from the
// registry and driven as the active base node drives them (open with the
// pipe's slot map, control 0, config, process), and the host's judges
// (libjpeg-turbo, exiftool).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jpeg_enc_fixture.h"
#include "jpeg_nodes.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"

namespace rig {

// The pipes' slot maps.
extern const uint32_t kThumbMap[5];   // CapJPEGeThumb
extern const uint32_t kMainMap[8];    // CapJPEGE
extern const uint32_t kImgThumbMap[5];  // CapInImgJPEGeThumb
extern const uint32_t kImgMainMap[7];   // CapInImgJPEGE

struct Settings {
    uint32_t width = 640, height = 480;  // main image
    uint32_t quality = 90, maxSize = 600 * 1024;
    uint8_t exif = 1;
    uint8_t thumbFormat = 24;
    uint32_t thumbW = 160, thumbH = 120, thumbQuality = 90, thumbMax = 65535;
    uint8_t rotation = 0;
};

struct Rig {
    std::vector<uint8_t> tree;
    alignas(8) uint8_t set[256] = {};
    // The use case's start record and owner data, as the camera's pipes
    // hand them to their nodes: frames from the region's allocator, the
    // configuration through the owner data (use_owner_data()).
    FRAME_MEMORY_REGION region{};
    AIBH_BUFFER_ALLOC& alloc = region.tAlloc;
    OWNER_DATA owner{};
    PIPE_NODE_START_PARAMS start{};
    PIPE_NODE_START_PARAMS* pStart = &start;
    FRAME_3A_RESULT result{};
    Rig();
    // the tree behind its link word (null: not a copy)
    uint8_t* sys() { return tree.data() + 8 + SYS_CONFIG_OFFSET; }
    void* root() { return tree.data() + 8; }
    void w(uint32_t at, uint32_t v);
    void b(uint32_t at, uint8_t v) { sys()[at] = v; }
    void apply(const Settings& s);
    void put(uint32_t offset, void* p, uint32_t kind = JPEG_NODE_SLOT_FRAME);
    void* at(uint32_t offset);
    // The root slot as the camera's pipes fill it: the set's owner data
    // (kind 7), whose system configuration is the tree's.
    void use_owner_data() { put(8, &owner, 7); }
    JPEG_EXIF_PARAMS* exif() { return reinterpret_cast<JPEG_EXIF_PARAMS*>(sys() + SYS_CONFIG_PORT5_EXIF_TAGS); }
};

// A frame record of the buffer manager (its record from the heap), the
// picture written into its window at (x, y): format 2 NV12, 13 CbYCrY.
BUFMGR_FRAME* frame(Rig& r, uint8_t format, uint32_t allocW, uint32_t allocH, const jpege_test::Picture* pic,
                    uint32_t x = 0, uint32_t y = 0);
// An output frame whose buffer holds `bytes`.
BUFMGR_FRAME* output(Rig& r, uint32_t bytes);
std::vector<uint8_t> file_of(const BUFMGR_FRAME* f);

struct Node {
    MSP_HANDLE h = nullptr;
    std::vector<std::pair<int, void*>> events;
    std::function<void(Node&, int)> hook;  // called on every event of the node
    MSP_APPCBPARAM_TYPE cb;
    int data() const;
    explicit Node(const char* name, const uint32_t* map, Rig& r);
    ~Node();
    MSP_COMPONENT_TYPE* c() { return static_cast<MSP_COMPONENT_TYPE*>(h); }
    template <typename P>
    P* priv() {
        return static_cast<P*>(c()->pCompPrivate);
    }
    MSP_ERROR_TYPE run(Rig& r);  // config, then process
};

std::string run(const std::string& cmd);
std::string write_tmp(const std::vector<uint8_t>& bytes, const std::string& name);
// exiftool's value of one tag (-n), empty when absent.
std::string tag(const std::string& path, const std::string& name);

}  // namespace rig
