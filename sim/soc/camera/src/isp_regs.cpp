// The register side of the ISP model: the top level with its interrupt
// lines, the receiver block, the ISP memories and the declarations of the
// other blocks' registers. The data path behind them is isp_pipeline.cpp.
#include "camera/isp_model.h"
#include "isp_impl.h"

namespace sim {
namespace isp {

IspTopModel::IspTopModel(Scheduler* clock, IssTopModel& iss) : RegisterModel(kSize, clock) {
    reg(kSysConfig);
    reg(kCtrl, 0, 1u << 20);
    reg(0x64);
    reg(0x68);
    // Line 0, the one the firmware uses. The 0x40 stride puts line 1's
    // status and enable-set registers on 0x68 and 0x6C, which keep their
    // request-enable and control meaning; the other lines' registers are
    // plain storage.
    reg(status_of(0));
    w1c(status_of(0), 0xFFFFFFFFu);
    enable_pair(set_of(0), clear_of(0));
    IssTopModel* t = &iss;
    output(status_of(0), set_of(0), 0xFFFFFFFFu, [t](bool on) { t->drive(kIssEventIsp, on); });
}

void IspTopModel::raise_event(int event) {
    if (event < 0 || event > 31) return;
    raise(status_of(0), 1u << event);
}

RxModel::RxModel(Scheduler* clock, IssTopModel& iss) : RegisterModel(kSize, clock) {
    reg(0x04);
    reg(kIrqEnable);
    reg(kStatus);
    w1c(kStatus, 0x3);
    reg(kCtrl);
    reg(kReadCtrl);
    IssTopModel* t = &iss;
    output(kStatus, kIrqEnable, 0x1, [t](bool on) { t->drive(kIssEventMemRead, on); });
}

uint32_t IspMemory::read(int, uint32_t offset, unsigned bytes) {
    if (offset >= kSize) return 0;
    return sub_word_extract(words_[offset / 4], offset, bytes);
}

void IspMemory::write(int, uint32_t offset, unsigned bytes, uint32_t value) {
    if (offset >= kSize) return;
    uint32_t& w = words_[offset / 4];
    uint32_t bm = sub_word_merge(0, offset, bytes, 0xFFFFFFFFu);
    w = (w & ~bm) | (sub_word_merge(0, offset, bytes, value) & bm);
}

Model::Model(Scheduler& clock, ImagingDevices& imaging, MemoryMap& memory)
    : top(&clock, imaging.iss),
      rsz(0x400, &clock),
      ipipe(0x800, &clock),
      isif(0x200, &clock),
      ipipeif(0x200, &clock),
      h3a(0x400, &clock),
      rx(&clock, imaging.iss),
      impl_(std::make_unique<Impl>(*this, clock, memory, imaging.event10)) {
    Impl* im = impl_.get();
    // Soft reset: bit 1 reads 1 until the reset is done.
    top.on_write(IspTopModel::kSysConfig, [this, im](uint32_t v, uint32_t, int) {
        if (!(v & 0x2) || !im->answers) return;
        top.after(im->handshake_ns, [this] { top.clear_bits(IspTopModel::kSysConfig, 0x2); });
    });
    // Standby handshake: bit 20 follows bit 24.
    top.on_write(IspTopModel::kCtrl, [this, im](uint32_t, uint32_t, int) {
        if (!im->answers) return;
        top.after(im->handshake_ns, [this] {
            uint32_t c = top.get(IspTopModel::kCtrl);
            top.set(IspTopModel::kCtrl, (c & ~(1u << 20)) | (((c >> 24) & 1u) << 20));
        });
    });
    // Sensor interface: prefetch done (0x110 bit 2, acknowledged by writing
    // back the value read) after a write of 0x10C bit 3.
    isif.reg(0x110, 0, 0xFFFFFFFFu & ~0x4u);
    isif.w1c(0x110, 0x4);
    isif.on_write(0x10C, [this, im](uint32_t v, uint32_t, int) {
        if (!(v & 0x8) || !im->answers) return;
        isif.after(im->handshake_ns, [this] { isif.raise(0x110, 0x4); });
    });
    // H3A: bits 15 (AF) and 18 (AE/AWB) read 1 while a frame's statistics
    // are being collected.
    h3a.reg(0x04, 0, (1u << 15) | (1u << 18));
    im->declare();
}

Model::~Model() = default;

bool Model::install(Bus& bus) {
    return bus.map(kIspBase, IspTopModel::kSize, &top) && bus.map(kRszBase, 0x400, &rsz) &&
           bus.map(kIpipeBase, 0x800, &ipipe) && bus.map(kIsifBase, 0x200, &isif) &&
           bus.map(kIpipeifBase, 0x200, &ipipeif) && bus.map(kH3aBase, 0x400, &h3a) &&
           bus.map(kMemBase, IspMemory::kSize, &mem) && bus.map(kRxBase, RxModel::kSize, &rx);
}

void Model::set_handshake(uint64_t delay_ns, bool answers) {
    impl_->handshake_ns = delay_ns;
    impl_->answers = answers;
}

void Model::sensor_frame(const RawFrame& frame) { impl_->sensor_frame(frame); }

uint32_t Model::frames() { return impl_->frames; }

void Model::on_pass(std::function<void(const PassStart&)> fn) { impl_->on_pass = std::move(fn); }

void Model::ipipe_statistics(const uint8_t* luma, uint32_t width, uint32_t height, uint32_t pitch) {
    Plane8 y(width, height);
    for (uint32_t j = 0; j < height; ++j)
        for (uint32_t i = 0; i < width; ++i) y.at(i, j) = luma[size_t(j) * pitch + i];
    std::vector<std::pair<uint32_t, uint32_t>> words;
    if (ipipe.get(0x39C) & 1u) impl_->histogram(y, words);
    if (ipipe.get(0x400) & 1u) impl_->rowcol(y, words);
    for (auto& [a, v] : words) mem.set_word(a, v);
}

std::vector<std::string> Model::faults() {
    std::lock_guard lk(impl_->fm);
    return impl_->fault_list;
}

void Model::clear_faults() {
    std::lock_guard lk(impl_->fm);
    impl_->fault_list.clear();
}

}  // namespace isp
}  // namespace sim
