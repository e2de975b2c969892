/*
 * Builds the memory a JPEG node works on, drives the node and collects what comes out. apply()
 * writes the settings into the tree, put() places frames from frame() and output() in the data
 * set, Node::run() passes that set to config and process, and file_of() copies the coded bytes out
 * of the output frame. Events come back through on_event() into the Node's list. A Rig has to
 * exist first, because frames use its allocator and a Node receives its start record.
 */
#include "node_rig.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "conf_mng.h"
#include "vkmm_osal.h"

namespace rig {

// Entries are byte offsets as put() takes them; 8, second in each map, is the root slot that the
// Rig constructor fills.
const uint32_t kThumbMap[5] = {0, 8, 0x40, 0x50, 0x88};
const uint32_t kMainMap[8] = {0, 8, 0x40, 0x30, 0x38, 0x50, 0x88, 0x90};
const uint32_t kImgThumbMap[5] = {0, 8, 0x38, 0x40, 0x48};
const uint32_t kImgMainMap[7] = {0, 8, 0x20, 0x38, 0x40, 0x30, 0x48};

Rig::Rig() : tree(8 + CAM_CONFIG_TREE_SIZE, 0) {
    const CONF_NODE_HEADER top{1u, CONF_NODE_ROOT_PARENT};
    // The 8 bytes before root() stay zero, which is the null link word.
    memcpy(root(), &top, sizeof top);
    SYS_CONFIG_LayNodes(static_cast<uint8_t*>(root()));
    // alloc refers to region.tAlloc, so these flags also reach the region that the start record
    // points to.
    alloc.bReady = alloc.bReady2 = 1;
    start.pFrameRegion = &region;
    owner.pSysConfig = sys();
    // The root itself in the root slot (use_owner_data() puts the use
    // case's owner data there instead).
    put(8, root(), 1);
}

void Rig::w(uint32_t at, uint32_t v) { memcpy(sys() + at, &v, 4); }

void Rig::apply(const Settings& s) {
    b(SYS_CONFIG_PORT5_FRAME_FORMAT, 24);
    w(SYS_CONFIG_PORT5_WIDTH, s.width);
    w(SYS_CONFIG_PORT5_HEIGHT, s.height);
    w(SYS_CONFIG_PORT5_QUALITY, s.quality);
    w(SYS_CONFIG_PORT5_BUFFER_SIZE, s.maxSize);
    b(SYS_CONFIG_PORT5_ROTATION_CODE, s.rotation);
    b(JPEG_CFG_EXIF_ON, s.exif);
    w(JPEG_CFG_EXIF_WIDTH, s.width);
    w(JPEG_CFG_EXIF_LENGTH, s.height);
    b(SYS_CONFIG_PORT3_FRAME_FORMAT, s.thumbFormat);
    w(SYS_CONFIG_PORT3_WIDTH, s.thumbW);
    w(SYS_CONFIG_PORT3_HEIGHT, s.thumbH);
    w(JPEG_CFG_THUMB_EXIF_WIDTH, s.thumbW);
    w(JPEG_CFG_THUMB_EXIF_LENGTH, s.thumbH);
    w(SYS_CONFIG_PORT3_QUALITY, s.thumbQuality);
    w(SYS_CONFIG_PORT3_SIZE_LIMIT, s.thumbMax);
}

// A slot is a 4-byte kind followed by the pointer. A null pointer forces kind 0, whatever the
// caller passed. Map offsets such as 0x38 and 0x40 are 8 apart, which leaves room for a 4-byte
// pointer.
void Rig::put(uint32_t offset, void* p, uint32_t kind) {
    const uint32_t k = p ? kind : 0;
    memcpy(set + offset, &k, 4);
    memcpy(set + offset + 4, &p, sizeof p);
}
void* Rig::at(uint32_t offset) {
    void* p;
    memcpy(&p, set + offset + 4, sizeof p);
    return p;
}

BUFMGR_FRAME* frame(Rig& r, uint8_t format, uint32_t allocW, uint32_t allocH, const jpege_test::Picture* pic,
                    uint32_t x, uint32_t y) {
    auto* f = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 8, 0, nullptr));
    memset(f, 0, sizeof *f);
    for (int k = 0; k < 4; ++k) f->pPlane[k] = BUFMGR_NO_PLANE, f->h2D[k] = BUFMGR_NO_2D_HANDLE;
    f->eFormat = format;
    f->nWidth = allocW;
    f->nHeight = allocH;
    f->nAllocWidth = allocW;
    f->nAlign = 128;
    f->nXOffset = x;
    f->nYOffset = y;
    f->nValidWidth = pic ? pic->w : allocW;
    f->nValidHeight = pic ? pic->h : allocH;
    if (BufMgr_AllocFrame(f, &r.alloc) != 0) return nullptr;
    // The stride is read after the allocation because it may differ from allocW; the row
    // arithmetic below depends on it.
    const uint32_t S = f->nStride;
    memset(f->pPlane[0], 0x33, S * allocH);
    if (format == 2) memset(f->pPlane[1], 0x99, S * allocH / 2);
    if (!pic) return f;
    for (uint32_t j = 0; j < pic->h; ++j)
        for (uint32_t i = 0; i < pic->w; ++i) {
            if (format == 2) {
                f->pPlane[0][(y + j) * S + x + i] = pic->y[j * pic->w + i];
                if (j % 2 == 0 && i % 2 == 0) {
                    // One CbCr pair serves 2 x 2 pixels. With x = 16, y = 8, pixel i = 4, j = 2
                    // goes to chroma row 5, byte 20, from sample 2 of the picture's chroma row 1.
                    // An odd x would swap Cb and Cr.
                    uint8_t* c = f->pPlane[1] + ((y + j) / 2) * S + x + i;
                    c[0] = pic->cb[(j / 2) * pic->cw + i / 2];
                    c[1] = pic->cr[(j / 2) * pic->cw + i / 2];
                }
            } else {
                // Two bytes per pixel, in the order Cb Y Cr Y, with chroma taken from every
                // picture row, so the picture must carry full-height chroma here.
                uint8_t* q = f->pPlane[0] + (y + j) * S + 2 * (x + i);
                const uint32_t sc = j * pic->cw + i / 2;
                if (i % 2 == 0) q[0] = pic->cb[sc], q[1] = pic->y[j * pic->w + i], q[2] = pic->cr[sc];
                else q[1] = pic->y[j * pic->w + i];
            }
        }
    return f;
}

BUFMGR_FRAME* output(Rig& r, uint32_t bytes) {
    auto* f = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 8, 0, nullptr));
    memset(f, 0, sizeof *f);
    for (int k = 0; k < 4; ++k) f->pPlane[k] = BUFMGR_NO_PLANE, f->h2D[k] = BUFMGR_NO_2D_HANDLE;
    f->eFormat = 23;
    f->nWidth = f->nAllocWidth = 4096;
    // Rounds up to whole 4096-byte rows: 5000 bytes give 2 rows, 614400 give exactly 150.
    f->nHeight = (bytes + 4095) / 4096;
    f->nAlign = 128;
    BufMgr_AllocFrame(f, &r.alloc);
    return f;
}

// Takes nValidWidth as the byte count of the stream; zero gives an empty vector.
std::vector<uint8_t> file_of(const BUFMGR_FRAME* f) {
    if (!f || !f->nValidWidth || f->pPlane[0] == BUFMGR_NO_PLANE) return {};
    return std::vector<uint8_t>(f->pPlane[0], f->pPlane[0] + f->nValidWidth);
}

namespace {
MSP_ERROR_TYPE on_event(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void*, void* v2) {
    auto* n = static_cast<Node*>(app);
    // Recorded before the hook runs, so the hook already finds this event in the list.
    n->events.push_back({int(e), v2});
    if (n->hook) n->hook(*n, int(e));
    return 0;
}
}  // namespace

Node::Node(const char* name, const uint32_t* map, Rig& r) {
    // The callback gets this as its application pointer, so a Node must not be moved or copied
    // while its handle is open.
    cb = MSP_APPCBPARAM_TYPE{this, on_event};
    if (MSP_init(&h, name, MSP_PROFILE_HOST, &cb) != 0) {
        h = nullptr;
        return;
    }
    PIPE_NODE_OPEN_PARAMS op{nullptr, map};
    c()->open(h, &op);
    c()->control(h, 0, &r.pStart);
}
Node::~Node() {
    if (!h) return;
    c()->control(h, 4, &h);
    c()->close(h);
    MSP_deInit(h);
}
int Node::data() const {
    int n = 0;
    for (auto& e : events) n += e.first == MSP_DATA_EVENT;
    return n;
}
// A nonzero config status is returned at once and process is not called.
MSP_ERROR_TYPE Node::run(Rig& r) {
    const MSP_ERROR_TYPE st = c()->config(h, 0, r.set);
    if (st) return st;
    return c()->process(h, r.set, 0);
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The exit status is dropped, so a failing command shows only in its output.
    pclose(p);
    return out;
}

std::string write_tmp(const std::vector<uint8_t>& bytes, const std::string& name) {
    // The process id keeps test programs running side by side from overwriting each other's files.
    std::string path = "/tmp/corvan_jpeg_nodes_" + std::to_string(getpid()) + "_" + name + ".jpg";
    FILE* f = fopen(path.c_str(), "wb");
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

std::string tag(const std::string& path, const std::string& name) {
    std::string v = run("exiftool -n -s -s -s -" + name + " " + path + " 2>/dev/null");
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

}  // namespace rig
