// volume_check on boards whose registry describes their stores.
#include "harness_board.h"

namespace {

using harness_test::HarnessBoard;

// Runs the volume lister on boards built from registry text and compares its whole debug output
// with a fixed string, then calls the storage functions directly to check their arguments and
// handles. The stores and partitions a board reports come from the registry keys it was given. The
// expected listing repeats those values field by field, so a changed key or printed line has to be
// changed in both.
const char kTwoStores[] = R"([HKEY_LOCAL_MACHINE\Sim\StorageManager\1]
"DeviceName"="DSK1:"
"StoreName"="SD Memory Card"
"DeviceClass"=dword:1
"DeviceType"=dword:11
[HKEY_LOCAL_MACHINE\Sim\StorageManager\1\Part00]
"PartitionName"="Part00"
"VolumeName"="Storage Card"
"FileSys"="FATFS"
"NumSectors"=dword:76C000
"Attributes"=dword:C
"PartType"=dword:B
[HKEY_LOCAL_MACHINE\Sim\StorageManager\1\Part01]
"PartitionName"="Part01"
"VolumeName"="Storage Card2"
"FileSys"="EXFAT"
"NumSectors"=hex:05,00,00,00,03,00,00,00
"Attributes"=dword:0
"PartType"=dword:7
[HKEY_LOCAL_MACHINE\Sim\StorageManager\2]
"DeviceName"="DSK2:"
"StoreName"="NAND"
"DeviceClass"=dword:2
"DeviceType"=dword:4
[HKEY_LOCAL_MACHINE\Sim\StorageManager\2\Part00]
"PartitionName"="Boot"
"VolumeName"="NAND Flash"
"FileSys"="BINFS"
"NumSectors"=dword:800
"Attributes"=dword:1
"PartType"=dword:21
)";

// Stores and partitions come in key order, each store's partitions before the next store. Numbers
// print as lower-case hex without padding, so dword:76C000 becomes 0x76c000.
const char kListing[] =
    "VOLUME_CHECK: ------- Store DSK1: (SD Memory Card) -------\r\n"
    "VOLUME_CHECK: store:szDeviceName:DSK1:\r\n"
    "VOLUME_CHECK: store:szStoreName:SD Memory Card\r\n"
    "VOLUME_CHECK: store:dwDeviceClass:0x1\r\n"
    "VOLUME_CHECK: store:dwDeviceType:0x11\r\n"
    "\r\n"
    "VOLUME_CHECK: Enumerating partitions :\r\n"
    "VOLUME_CHECK:     szPartitionName:Part00\r\n"
    "VOLUME_CHECK:     szVolumeName:Storage Card\r\n"
    "VOLUME_CHECK:     szFileSys:FATFS\r\n"
    "VOLUME_CHECK:     snNumSectors:0x76c000\r\n"
    "VOLUME_CHECK:     dwAttributes:0xc\r\n"
    "VOLUME_CHECK:     bPartType:0xb\r\n"
    "VOLUME_CHECK:     szPartitionName:Part01\r\n"
    "VOLUME_CHECK:     szVolumeName:Storage Card2\r\n"
    "VOLUME_CHECK:     szFileSys:EXFAT\r\n"
    "VOLUME_CHECK:     snNumSectors:0x5\r\n"   // 0x300000005 sectors: the low 32 bits
    "VOLUME_CHECK:     dwAttributes:0x0\r\n"
    "VOLUME_CHECK:     bPartType:0x7\r\n"
    "VOLUME_CHECK: ------- Store DSK2: (NAND) -------\r\n"
    "VOLUME_CHECK: store:szDeviceName:DSK2:\r\n"
    "VOLUME_CHECK: store:szStoreName:NAND\r\n"
    "VOLUME_CHECK: store:dwDeviceClass:0x2\r\n"
    "VOLUME_CHECK: store:dwDeviceType:0x4\r\n"
    "\r\n"
    "VOLUME_CHECK: Enumerating partitions :\r\n"
    "VOLUME_CHECK:     szPartitionName:Boot\r\n"
    "VOLUME_CHECK:     szVolumeName:NAND Flash\r\n"
    "VOLUME_CHECK:     szFileSys:BINFS\r\n"
    "VOLUME_CHECK:     snNumSectors:0x800\r\n"
    "VOLUME_CHECK:     dwAttributes:0x1\r\n"
    "VOLUME_CHECK:     bPartType:0x21\r\n"
    "VOLUME_CHECK: Closing\r\n";

TEST(VolumeCheck, ListsEveryStoreAndPartition) {
    HarnessBoard b({}, kTwoStores);
    EXPECT_EQ(b.run(u"volume_check.exe"), kListing);
    EXPECT_EQ(b.exit_code, 0u);
}

TEST(VolumeCheck, AStoreWithoutPartitionsEndsTheListing) {
    // A first store without partitions: the second is never listed.
    std::string reg = "[HKEY_LOCAL_MACHINE\\Sim\\StorageManager\\0]\n\"DeviceName\"=\"DSK0:\"\n"
                      "\"StoreName\"=\"Empty\"\n\"DeviceClass\"=dword:1\n\"DeviceType\"=dword:2\n";
    // The appended text opens with its own key header, so stores 1 and 2 stay intact behind store
    // 0, which has no Part keys.
    reg += kTwoStores;
    HarnessBoard b({}, reg);
    std::string out = b.run(u"volume_check.exe");
    // 18 is ERROR_NO_MORE_FILES: the partition search found nothing. The comparison covers the
    // whole output, so a DSK1: line after the failure would break the test.
    EXPECT_EQ(out,
              "VOLUME_CHECK: ------- Store DSK0: (Empty) -------\r\n"
              "VOLUME_CHECK: store:szDeviceName:DSK0:\r\n"
              "VOLUME_CHECK: store:szStoreName:Empty\r\n"
              "VOLUME_CHECK: store:dwDeviceClass:0x1\r\n"
              "VOLUME_CHECK: store:dwDeviceType:0x2\r\n"
              "\r\n"
              "VOLUME_CHECK: Enumerating partitions :\r\n"
              "VOLUME_CHECK: Failed to open partitions; error = 18\r\n"
              "VOLUME_CHECK: Closing\r\n");
}

TEST(VolumeCheck, NoStoreGivesTheFirstStoreFailure) {
    HarnessBoard b({}, "[HKEY_LOCAL_MACHINE\\Software]\n");
    EXPECT_EQ(b.run(u"volume_check.exe"),
              "VOLUME_CHECK: Failed to open first store; error = 18\r\nVOLUME_CHECK: Closing\r\n");
    // WinMain drops the result of the listing, so a failed search still exits with 0.
    EXPECT_EQ(b.exit_code, 0u);
}

TEST(StorageManager, RecordSizesAreChecked) {
    HarnessBoard b({}, kTwoStores);
    STOREINFO s{};
    // A size other than sizeof s is refused; the same struct works once cbSize is right.
    s.cbSize = 236;
    EXPECT_EQ(FindFirstStore(&s), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    s.cbSize = sizeof s;
    HANDLE f = FindFirstStore(&s);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(s.dwPartitionCount, 2u);
    // The store's sector count is the sum over its partitions: 0x76C000 + 0x300000005 =
    // 0x30076C005, which needs 64 bits.
    EXPECT_EQ(s.snNumSectors, 0x76C000ull + 0x300000005ull);
    // The registry spells the name DSK1:, so this open also shows that its case does not matter.
    HANDLE store = OpenStore(u"dsk1:");
    ASSERT_NE(store, INVALID_HANDLE_VALUE);
    PARTINFO p{};
    p.cbSize = 290;
    EXPECT_EQ(FindFirstPartition(store, &p), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindClosePartition(f));   // a store search is not a partition search
    EXPECT_EQ(OpenStore(u"DSK9:"), INVALID_HANDLE_VALUE);
    CloseHandle(store);
    // Succeeds only if the refused FindClosePartition above left the store search open.
    EXPECT_TRUE(FindCloseStore(f));
}

} // namespace
