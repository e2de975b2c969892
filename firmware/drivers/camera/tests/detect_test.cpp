// Sensor detection with a test sensor component over the sensor driver,
// the module and selection tables, the configuration tree and the module
// descriptors made from it, the stub handle and MSP.SENSORDETECT's shell.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "camera_config_manager.h"
#include "camera_fixture.h"
#include "msp_extclk.h"
#include "msp_gpio.h"
#include "vkmm_osal.h"

namespace {

using camera_test::Board;

// ---- a sensor component for the detection ---------------------------------------------------

struct TestSensorState {
    // Kept outside the component because the detection creates and frees the instances itself; the
    // tests read the counts here afterwards. The Detection constructor sets them back before each
    // test.
    int opens = 0, queries = 0, closes = 0;
    bool failOpen = false;
} g_sensor;

// Private data of one component instance. row stays null until ts_open finds the module in
// SENSOR_DRIVER_TABLE, and i2c is null while no device is open.
struct TestSensor {
    NEW_SENSOR_DRV_OBJECT drv;
    MSP_HANDLE i2c;
    uint32_t id;
    const SENSOR_DRIVER_ROW* row;
};

TestSensor* priv(MSP_HANDLE h) { return static_cast<TestSensor*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate); }

// Any row other than the two named here gets the OV5650_2 builders, so a new sensor row needs a
// case of its own.
const CREATEPRM_SCRIPT_OPS* builders_of(int32_t row) {
    return row == CAMERA_ROW_IMX060 ? &CREATEPRM_SCRIPT_IMX060
           : row == CAMERA_ROW_OV5650_1 ? &CREATEPRM_SCRIPT_OV5650_1 : &CREATEPRM_SCRIPT_OV5650_2;
}

// Opens the module's sensor device (entry 4) and reads its chip id.
MSP_ERROR_TYPE ts_open(MSP_HANDLE h, void* param) {
    // Counted before the forced failure, so a refused open still shows up in opens.
    ++g_sensor.opens;
    if (g_sensor.failOpen) return MSP_ERROR_FAIL;
    auto* d = static_cast<CAMERA_SUBDEVICE_DESC*>(param);
    TestSensor* p = priv(h);
    // The table ends at moduleRow -1. Without a match row keeps the null from ts_init, and the
    // check below refuses the module.
    for (const SENSOR_DRIVER_ROW* r = SENSOR_DRIVER_TABLE; r->moduleRow != -1; ++r)
        if (r->moduleRow == int32_t(d->moduleNumber)) p->row = r;
    if (!p->row || !d->entries[4].node) return MSP_ERROR_FAIL;
    if (NEW_SENSOR_DRV_Setup(&p->drv, p->row->ops, builders_of(p->row->moduleRow)) != 0) return MSP_ERROR_FAIL;
    const CAMERA_RESOURCE_NODE* n = d->entries[4].node;
    if (NEW_SENSOR_DRV_OpenI2c(&p->drv, &p->i2c, n->compName, const_cast<void*>(n->openParam)) != 0)
        return MSP_ERROR_FAIL;
    // The status is not passed on: a silent device still opens, and the comparison of id with
    // expectedId in ts_query decides whether the sensor is there.
    NEW_SENSOR_DRV_ReadSensorId(&p->drv, p->i2c, p->row->idDesc, &p->id);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE ts_query(MSP_HANDLE h, uint32_t index, void* param) {
    ++g_sensor.queries;
    TestSensor* p = priv(h);
    // The caller's param has a different type for each index: a byte for the detection answer, a
    // pointer to the static info for the other. Further indexes succeed without writing anything.
    // Both answers use row, so a successful ts_open has to come first.
    if (index == SENSOR_QUERY_DETECTED) *static_cast<uint8_t*>(param) = p->id == p->row->expectedId;
    if (index == SENSOR_QUERY_STATIC_INFO) *static_cast<const SENSOR_STATIC_INFO**>(param) = p->row->ops->info;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE ts_close(MSP_HANDLE h) {
    ++g_sensor.closes;
    TestSensor* p = priv(h);
    // The device is closed through the driver object, so this comes before the object is
    // destroyed. The private memory stays until ts_deinit.
    if (p->i2c) NEW_SENSOR_DRV_CloseI2c(&p->drv, p->i2c);
    p->i2c = nullptr;
    NEW_SENSOR_DRV_Destroy(&p->drv);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE ts_deinit(MSP_HANDLE h) {
    VKMM_OSAL_Free(priv(h));
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE ts_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    auto* p = static_cast<TestSensor*>(VKMM_OSAL_Malloc(sizeof(TestSensor), 0, 0, 0, nullptr));
    // ts_open relies on a null row to notice a missing module, and ts_close on a null i2c to skip
    // a device that was never opened.
    memset(p, 0, sizeof *p);
    h->pCompPrivate = p;
    // The do-nothing operations go in first, so that the four assignments below replace them and
    // the remaining ones stay callable.
    MSP_setDoNothingOps(h);
    h->open = ts_open;
    h->query = ts_query;
    h->close = ts_close;
    h->deInit = ts_deinit;
    return MSP_ERROR_NONE;
}

// The pair of nulls ends the table.
const MSP_REGISTRY_ENTRY kRows[] = {{"MSP.NEW_SENSOR", ts_init}, {nullptr, nullptr}};

// Runs the detection on a simulated board with ts_init registered as MSP.NEW_SENSOR. The tests set
// imxAnswers, g_sensor or results first, then call detect and look at results and the call counts.
class Detection : public ::testing::Test {
protected:
    Detection() {
        g_sensor = TestSensorState{};
        // The lambda reads imxAnswers at the time of each check, so a test can silence the module
        // after the fixture has been built.
        b.cameras().imx060()->set_power_check([this] { return imxAnswers; });
        MSP_setTestRows(kRows);
    }
    // Takes the test rows out again, so that later tests do not get this sensor component.
    ~Detection() override { MSP_setTestRows(nullptr); }
    // Detects the sockets into results (one run of the board); the statuses.
    std::vector<uint32_t> detect(std::vector<uint32_t> sockets) {
        std::vector<uint32_t> st;
        // The sockets share one run and one detector, and the statuses are collected in the order
        // of the sockets.
        b.run([&] {
            SENSOR_DETECTOR det{&CAMERA_CONFIG, results};
            for (uint32_t s : sockets) st.push_back(SENSOR_DETECT_DRV_Detect(&det, s));
        });
        return st;
    }
    uint32_t detect(uint32_t socket) {
        const auto st = detect(std::vector<uint32_t>{socket});
        // 9 stands for a body that ended without a status, so that it cannot pass for the success
        // value 0.
        return st.empty() ? 9 : st[0];
    }
    // Null slots are dropped, so the list shows the order of the names found but not the slots
    // they were in.
    std::vector<std::string> names(uint32_t socket) {
        std::vector<std::string> out;
        for (const char* n : results[socket].names)
            if (n) out.push_back(n);
        return out;
    }
    bool imxAnswers = true;
    CAMERA_DETECT_RESULT results[CAMERA_SOCKETS]{};
    // Declared last and therefore destroyed first, while the imxAnswers flag that the power check
    // reads still exists.
    Board b;
};

TEST_F(Detection, SocketZeroFindsTheImx060Module) {
    EXPECT_EQ(detect(0), 0u);
    EXPECT_EQ(results[0].present, 1u);
    EXPECT_EQ(results[0].found, 1u);
    // The order is sensor, flash, lens, receiver, each taken from the configuration tree's
    // candidates for socket 0.
    EXPECT_EQ(names(0), (std::vector<std::string>{"Sony_IMX60", "FLD73120", "LV8093", "CSI2A"}));
    EXPECT_STREQ(results[0].configString, "R12_MVEN001_LD1_ND0_IR0_SH0_FL0_SVEN001_DCCID43");
    EXPECT_EQ(results[0].info, &IMX060_STATIC_INFO);
    // The sensor component is closed after a successful detection too, not just after a miss.
    EXPECT_EQ(g_sensor.closes, 1);
}

TEST_F(Detection, SocketOneFindsTheOv5650WithoutAFlashGap) {
    EXPECT_EQ(detect(1), 0u);
    // The tree's only flash candidate belongs to socket 0, so the lens name follows the sensor
    // name directly.
    EXPECT_EQ(names(1), (std::vector<std::string>{"OmniVision_OV5650_1", "AD5820_1", "CSI2B"}));
    EXPECT_EQ(results[1].info, &OV5650_STATIC_INFO);
    EXPECT_STREQ(results[1].configString, "R12_MVEN002_LD2_ND0_IR0_SH0_FL0_SVEN002_DCCID42");
}

TEST_F(Detection, SilentSocketsGetNoResult) {
    imxAnswers = false;
    // Finding nothing is not an error: the status is 0, and present and found tell the difference.
    EXPECT_EQ(detect({0, 2}), (std::vector<uint32_t>{0, 0}));   // no module on socket 2
    for (uint32_t s : {0u, 2u}) {
        EXPECT_EQ(results[s].present, 0u);
        EXPECT_EQ(results[s].found, 0u);
        EXPECT_TRUE(names(s).empty());
    }
    // Sockets 0 and 2 have one sensor candidate each, which makes two closes.
    EXPECT_EQ(g_sensor.closes, 2) << "each candidate opened, asked and closed";
}

TEST_F(Detection, ADetectedSocketIsNotOverwritten) {
    results[0].present = results[0].found = 1;
    results[0].names[0] = "earlier";
    EXPECT_EQ(detect(0), 0u);
    EXPECT_EQ(names(0), (std::vector<std::string>{"earlier"}));
    // A fresh detection would have stored IMX060_STATIC_INFO here, as on an empty socket 0; the
    // null shows that the earlier result was left alone.
    EXPECT_EQ(results[0].info, nullptr);
}

TEST_F(Detection, ACandidateThatFailsToOpenIsNeitherAskedNorClosed) {
    g_sensor.failOpen = true;
    // A candidate that cannot be opened counts as not found, and the detection itself still
    // reports 0.
    EXPECT_EQ(detect(0), 0u);
    EXPECT_EQ(g_sensor.opens, 1);
    EXPECT_EQ(g_sensor.queries, 0);
    EXPECT_EQ(g_sensor.closes, 0);
    EXPECT_EQ(results[0].found, 0u);
}

TEST(ModuleTables, FlashIdLookupAndConfigurationStrings) {
    Board b;
    std::vector<uint32_t> r;
    const char* s = nullptr;
    b.run([&] {
        // Both start at 9, so that the register 0 expected for Quorril must have been written by
        // the lookup.
        uint32_t reg = 9, id = 9;
        r.push_back(FLASH_DRV_LookupId(CAMERA_ROW_QUORRIL, &reg, &id));
        r.push_back(reg);
        r.push_back(id);
        r.push_back(FLASH_DRV_LookupId(CAMERA_ROW_FLD73120, &reg, &id));
        r.push_back(reg);
        r.push_back(id);
        r.push_back(FLASH_DRV_LookupId(2, &reg, &id));
        r.push_back(SENSOR_DETECT_DRV_FindConfigString(CAMERA_ROW_OV5650_2, 2, &s));
        r.push_back(SENSOR_DETECT_DRV_FindConfigString(CAMERA_ROW_OV5650_2, 1, nullptr));   // not a socket-1 module
    });
    // In call order: status, register and id for Quorril (0, 0, 0xC9) and for FLD73120 (0, 7, 6),
    // status 2 for a row that is no flash, then 0 and 2 for the two configuration string lookups.
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0xC9, 0, 7, 6, 2, 0, 2}));
    EXPECT_STREQ(s, "R12_MVEN002_LD2_ND0_IR0_SH0_FL0_SVEN002_DCCID42");
}

// ---- the tree and the descriptors ---------------------------------------------------------------

// One expected descriptor entry: the component and its open parameter.
struct Entry {
    const char* comp;
    uint32_t a, b, c, d;   // I2C: address, register bytes, bus, msbFirst; clock: Hz, output; GPIO: pin
};

// Turns an entry into one line of text, so that entries with different parameter types can be
// compared as strings. The component name selects the type openParam is cast to; a name other than
// the three tested is read as CSI_COMPLEXIO_PARAMS, so a new kind of component needs its own
// branch. I2C addresses are printed in hex.
std::string describe(const CAMERA_SUBDEVICE_ENTRY& e) {
    if (!e.node) return "-";
    const CAMERA_RESOURCE_NODE* n = e.node;
    char buf[96];
    if (!strcmp(n->compName, "MSP.I2C")) {
        auto* c = static_cast<const I2c_ConfigInfo*>(n->openParam);
        snprintf(buf, sizeof buf, "I2C %02X sub %u bus %u msb %u speed %u burst %u/%u bits %u", c->slaveAddress,
                 c->subAddressSize, c->bus, c->msbFirst, c->speed, c->txBurst, c->rxBurst, c->addressBits);
    } else if (!strcmp(n->compName, "MSP.EXTCLK")) {
        auto* c = static_cast<const MSP_EXTCLK_PARAMS*>(n->openParam);
        snprintf(buf, sizeof buf, "EXTCLK %u Hz output %u", c->frequency, c->output);
    } else if (!strcmp(n->compName, "MSP.GPIO")) {
        auto* c = static_cast<const MSP_GPIO_OPEN_TYPE*>(n->openParam);
        snprintf(buf, sizeof buf, "GPIO %u dir %u flag %u wake %u", c->pin, c->direction, c->outputFlag, c->wakeup);
    } else {
        auto* c = static_cast<const CSI_COMPLEXIO_PARAMS*>(n->openParam);
        std::string lanes;
        // One character per lane field, which is readable for values 0 to 9 only.
        for (int i = 0; i < 13; ++i) lanes += char('0' + c->lanes[i]);
        snprintf(buf, sizeof buf, "%s flags %u lanes %s", n->compName, c->flags, lanes.c_str());
    }
    return buf;
}

TEST(ConfigurationTree, ListsEndInThemselvesAndIdentitiesNameKindAndSocket) {
    const CAMERA_CONFIG_TREE& t = CAMERA_CONFIG;
    int n = 0;
    // The last resource's next points to itself, not to null, so the loop has to compare next with
    // the node and leaves from inside its body.
    for (const CAMERA_RESOURCE* r = t.resources;; r = r->next, ++n) {
        ASSERT_EQ(r->self, r);
        const uint32_t id = *r->node->identity;
        // The upper 16 bits are all ones, bits 8 to 15 hold the socket and the low byte the kind.
        // For example, 0xFFFF0203 passes as kind 3 on socket 2: the mask leaves 0xFFFF0000, the
        // low byte is 3 and the next byte 2.
        EXPECT_EQ(id & 0xFFFF00F0u, 0xFFFF0000u);
        EXPECT_GE(id & 0xFF, 1u);
        EXPECT_LE(id & 0xFF, 4u);
        EXPECT_LE((id >> 8) & 0xFF, 2u);
        if (r->next == r) break;
    }
    // The break skips the final increment, so n counts the steps between nodes, one less than the
    // nodes.
    EXPECT_EQ(n + 1, 21);
    struct List {
        const CAMERA_CANDIDATE* head;
        std::vector<std::string> names;
        std::vector<uint32_t> sockets;
        const char* comp;
    };
    const List lists[] = {
        {t.sensors, {"Sony_IMX60", "OmniVision_OV5650_1", "OmniVision_OV5650_2"}, {0, 1, 2}, "MSP.NEW_SENSOR"},
        {t.flashes, {"FLD73120"}, {0}, "MSP.NEW_FLASH"},
        {t.lenses, {"LV8093", "AD5820_1", "AD5820_2"}, {0, 1, 2}, "MSP.NEW_LENS"},
        {t.receivers, {"CSI2A", "CSI2B", "CSI2A_2"}, {0, 1, 2}, "MSP.NEW_CSI"},
    };
    // The candidate lists end in themselves like the resource list. Names and sockets are compared
    // in list order, so reordering a list in the tree fails here too.
    for (const List& l : lists) {
        std::vector<std::string> names;
        std::vector<uint32_t> sockets;
        for (const CAMERA_CANDIDATE* c = l.head;; c = c->next) {
            ASSERT_EQ(c->self, c);
            names.push_back(c->moduleName);
            sockets.push_back(*c->config->socket);
            EXPECT_STREQ(c->config->compName, l.comp);
            if (c->next == c) break;
        }
        EXPECT_EQ(names, l.names);
        EXPECT_EQ(sockets, l.sockets);
    }
}

TEST(ConfigurationTree, EveryModuleDescriptor) {
    const char* const kSensor = "speed 1 burst 1/1 bits 7";
    // Adds the settings that all I2C entries share, so the table below spells out just what
    // differs: address, register bytes, bus and byte order.
    auto i2c = [&](const char* head) { return std::string(head) + " " + kSensor; };
    const std::string lanes = "CSI.COMPLEIO flags 1 lanes 1110000000021";
    // Entries 0-6 of each module's descriptor, written from the board's
    // resource table: "-" for an empty entry.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"Sony_IMX60",
         {"-", "EXTCLK 24000000 Hz output 1", "GPIO 83 dir 0 flag 1 wake 0", "GPIO 37 dir 0 flag 1 wake 0",
          i2c("I2C 10 sub 2 bus 2 msb 1"), i2c("I2C 52 sub 2 bus 2 msb 1"), "-"}},
        {"OmniVision_OV5650_1",
         {"-", "EXTCLK 24000000 Hz output 2", i2c("I2C 49 sub 1 bus 0 msb 1"), "GPIO 38 dir 0 flag 1 wake 0",
          i2c("I2C 36 sub 2 bus 1 msb 1"), i2c("I2C 00 sub 2 bus 0 msb 1"), "-"}},
        {"OmniVision_OV5650_2",
         {"-", "EXTCLK 24000000 Hz output 3", i2c("I2C 4B sub 1 bus 0 msb 1"), "GPIO 39 dir 0 flag 1 wake 0",
          i2c("I2C 36 sub 2 bus 2 msb 1"), "-", "-"}},
        {"LV8093", {"-", "-", "-", "-", i2c("I2C 72 sub 1 bus 2 msb 0"), "-", "-"}},
        {"AD5820_1", {"-", "-", "-", "-", i2c("I2C 0C sub 1 bus 1 msb 0"), "-", "-"}},
        {"AD5820_2", {"-", "-", "-", "-", i2c("I2C 0C sub 1 bus 2 msb 0"), "-", "-"}},
        {"FLD73120",
         {"-", "-", "GPIO 33 dir 0 flag 1 wake 0", "GPIO 56 dir 0 flag 1 wake 0", i2c("I2C 33 sub 1 bus 2 msb 0"),
          "-", "-"}},
        {"CSI2A", {"-", "-", "-", "-", "-", "-", lanes}},
        {"CSI2B", {"-", "-", "-", "-", "-", "-", lanes}},
        {"CSI2A_2", {"-", "-", "-", "-", "-", "-", "-"}},
    };
    // Module number and socket mask for each name. The lookup uses at(), so a name added to the
    // table above needs an entry here as well.
    const std::map<std::string, std::pair<uint32_t, uint32_t>> identity = {
        {"Sony_IMX60", {0, 0x1}},          {"OmniVision_OV5650_1", {3, 0x2}}, {"OmniVision_OV5650_2", {4, 0x4}},
        {"LV8093", {7, 0x1}},              {"AD5820_1", {5, 0x2}},            {"AD5820_2", {6, 0x4}},
        {"FLD73120", {9, 0x1}},            {"CSI2A", {10, 0x1}},              {"CSI2B", {12, 0x1}},
        {"CSI2A_2", {11, 0x4}},
    };
    Board b;
    b.run([&] {
        for (const auto& [name, entries] : expected) {
            CAMERA_SUBDEVICE_DESC* d = nullptr;
            // A failing ASSERT returns from this lambda only; the remaining modules are then
            // skipped.
            ASSERT_EQ(camera_config_create_module(&CAMERA_CONFIG, name.c_str(), &d), 0u) << name;
            EXPECT_EQ(d->moduleNumber, identity.at(name).first) << name;
            EXPECT_EQ(d->socketMask, identity.at(name).second) << name;
            for (int i = 0; i < CAMERA_SUBDEVICE_ENTRIES; ++i) {
                EXPECT_EQ(describe(d->entries[i]), entries[i]) << name << " entry " << i;
                if (d->entries[i].node) {
                    // Checked for filled entries only: index repeats the position in the array,
                    // and handle is still null because creating a descriptor opens nothing.
                    EXPECT_EQ(d->entries[i].index, i);
                    EXPECT_EQ(d->entries[i].state, CAMERA_ENTRY_FOUND);
                    EXPECT_EQ(d->entries[i].handle, nullptr);
                    const uint32_t id = *d->entries[i].node->identity;
                    // The mask has one bit per socket: a node whose identity names socket 2 needs
                    // 1 << 2 = 4, as in the masks of OV5650_2 and AD5820_2.
                    EXPECT_TRUE(d->socketMask & (1u << ((id >> 8) & 0xFF))) << name;
                }
            }
            // The descriptor belongs to the caller and is released as a single block.
            VKMM_OSAL_Free(d);
        }
        // Quorril has a row but no node; a name without a row fails before
        // the tree is looked at (this tree's lists would not survive it).
        CAMERA_SUBDEVICE_DESC* slots[CAMERA_CONTEXT_SLOTS] = {};
        EXPECT_EQ(camera_config_add_module(&CAMERA_CONFIG, "Quorril", slots), 2u);
        // Address 8 is no valid object, so following any of these heads would crash the test
        // instead of giving status 2.
        const CAMERA_CONFIG_TREE poisoned = {
            reinterpret_cast<const CAMERA_RESOURCE*>(uintptr_t(8)), reinterpret_cast<const CAMERA_CANDIDATE*>(uintptr_t(8)),
            reinterpret_cast<const CAMERA_CANDIDATE*>(uintptr_t(8)), reinterpret_cast<const CAMERA_CANDIDATE*>(uintptr_t(8)),
            reinterpret_cast<const CAMERA_CANDIDATE*>(uintptr_t(8))};
        EXPECT_EQ(camera_config_add_module(&poisoned, "Sony_IMX99", slots), 2u);
        EXPECT_EQ(camera_config_add_module(&CAMERA_CONFIG, "LV8093", slots), 0u);
        ASSERT_NE(slots[3], nullptr);
        EXPECT_EQ(slots[3]->moduleNumber, 7u);
        // Only the lens slot may be filled, which also shows that the two failed calls before left
        // nothing behind.
        for (auto* s : slots) EXPECT_TRUE(s == nullptr || s == slots[3]);
        VKMM_OSAL_Free(slots[3]);
    });
}

TEST(CameraShells, StubHandleAndDetectionComponent) {
    Board b;
    std::vector<uint32_t> r;
    const CAMERA_CONFIG_TREE* tree = nullptr;
    b.run([&] {
        MSP_COMPONENT_TYPE* c = nullptr;
        ASSERT_EQ(SimpleCamera_create(&c), 0u);
        int x = 0;
        // A braced list is evaluated from left to right, so the calls run in the order written,
        // from open to deInit. The differing arguments show that the stub answers 0 whatever it is
        // given.
        r = {c->open(c, &x), c->control(c, 7, &x), c->process(c, &x, 3), c->config(c, 9, nullptr),
             c->query(c, 1, &x), c->close(c), c->deInit(c)};
        SimpleCamera_delete(c);
        MSP_HANDLE h = nullptr;
        MSP_APPCBPARAM_TYPE cb{nullptr, nullptr};
        ASSERT_EQ(MSP_init(&h, "MSP.SENSORDETECT", MSP_PROFILE_DEFAULT, &cb), 0u);
        auto* d = static_cast<MSP_COMPONENT_TYPE*>(h);
        // Read before MSP_deInit, after which the private data must no longer be used. The tree
        // pointer itself can still be compared outside the body.
        tree = static_cast<MSP_SENSORDETECT_PRIVATE*>(d->pCompPrivate)->tree;
        r.push_back(d->open(h, nullptr));
        r.push_back(d->control(h, 0, nullptr));
        r.push_back(d->close(h));
        r.push_back(MSP_deInit(h));
    });
    // Seven results from the stub handle and four from MSP.SENSORDETECT; a body that stopped early
    // would leave fewer and fail here.
    EXPECT_EQ(r, std::vector<uint32_t>(11, 0));
    EXPECT_EQ(tree, &CAMERA_CONFIG);
}

}  // namespace
