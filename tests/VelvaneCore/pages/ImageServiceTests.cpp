#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ImageFixtures.h"
#include "PDFFixtures.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/FileDigest.h"

using namespace velvane::core;
using namespace pagetest;
namespace fs = std::filesystem;

namespace {

const std::string typeMessage = "無法開啟圖片。請確認內容與副檔名一致，且為單張 JPG／PNG；不支援動畫或多張影像。";
const std::string scannerMessage = "掃描器必須傳回單頁 TIFF，請重新掃描此頁。";
const std::string sizeMessage = "圖片上限為 2,400 萬像素、單邊 12,000 像素。請先另存較小的圖片；本工具不會自動縮小輸出。";
const std::string decodeMessage = "圖片解碼或方向校正失敗，未處理此檔案。";

const Painter leftRedRightBlue = [](int x, int) { return x < 15 ? RGBA{255, 0, 0, 255} : RGBA{0, 0, 255, 255}; };
const Painter grey = [](int, int) { return RGBA{128, 128, 128, 255}; };

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RedactError& error) {
        return error.description();
    }
    return "(no error)";
}

bool near(const Pixel& p, int r, int g, int b, int tolerance = 40) {
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance && p.a == 255;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ImageDecodeTest, OrientationIsAppliedToThePixels) {
    std::string jpeg = makeJPEG(30, 20, leftRedRightBlue);
    PageBitmap plain = ImageService::decode(jpeg, ImageType::jpeg);
    EXPECT_EQ(plain.width, 30);
    EXPECT_EQ(plain.height, 20);

    // Orientation 6: stored sideways, shown turned clockwise; the stored left edge becomes the top.
    PageBitmap upright = ImageService::decode(withOrientation(jpeg, 6), ImageType::jpeg);
    ASSERT_EQ(upright.width, 20);
    ASSERT_EQ(upright.height, 30);
    EXPECT_TRUE(near(pixelAt(upright, 10, 3), 255, 0, 0));
    EXPECT_TRUE(near(pixelAt(upright, 10, 26), 0, 0, 255));

    struct Case {
        int orientation;
        int width;
        bool redOnTop, redOnLeft;
    };
    for (const Case& c : {Case{1, 30, false, true}, Case{2, 30, false, false}, Case{3, 30, false, false},
                          Case{4, 30, false, true}, Case{5, 20, true, false}, Case{7, 20, false, false},
                          Case{8, 20, false, false}}) {
        PageBitmap image = ImageService::decode(withOrientation(jpeg, c.orientation), ImageType::jpeg);
        ASSERT_EQ(image.width, c.width) << c.orientation;
        if (c.width == 30) {
            EXPECT_EQ(near(pixelAt(image, 3, 10), 255, 0, 0), c.redOnLeft) << c.orientation;
        } else {
            EXPECT_EQ(near(pixelAt(image, 10, 3), 255, 0, 0), c.redOnTop) << c.orientation;
        }
    }
    EXPECT_EQ(messageOf([&] { ImageService::decode(withOrientation(jpeg, 9), ImageType::jpeg); }), decodeMessage);
    EXPECT_EQ(messageOf([&] { ImageService::decode(withOrientation(jpeg, 0), ImageType::jpeg); }), decodeMessage);
    EXPECT_EQ(ImageService::decode(withOrientation(jpeg, 6, true), ImageType::jpeg).width, 30);  // text counts as 1
}

TEST(ImageDecodeTest, TransparentAreasBecomeWhite) {
    std::string png = makePNG(4, 4, [](int x, int) { return x < 2 ? RGBA{255, 0, 0, 0} : RGBA{0, 200, 0, 255}; });
    PageBitmap image = ImageService::decode(png, ImageType::png);
    EXPECT_EQ(pixelAt(image, 0, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(image, 3, 3), (Pixel{0, 200, 0, 255}));
    std::string half = makePNG(1, 1, [](int, int) { return RGBA{0, 0, 0, 128}; });
    EXPECT_NEAR(pixelAt(ImageService::decode(half, ImageType::png), 0, 0).r, 127, 1);
}

TEST(ImageDecodeTest, TypesFramesAndSizeLimits) {
    std::string jpeg = makeJPEG(8, 8, grey);
    std::string png = makePNG(8, 8, [](int, int) { return RGBA{1, 2, 3, 255}; });
    EXPECT_EQ(messageOf([&] { ImageService::decode(jpeg, ImageType::png); }), typeMessage);
    EXPECT_EQ(messageOf([&] { ImageService::decode(png, ImageType::jpeg); }), typeMessage);
    EXPECT_EQ(messageOf([&] { ImageService::decode("GIF89a....", ImageType::png); }), typeMessage);
    EXPECT_EQ(messageOf([&] { ImageService::decode(png, ImageType::tiff); }), scannerMessage);
    EXPECT_EQ(messageOf([&] { ImageService::decode(withAnimation(png, 2), ImageType::png); }), typeMessage);
    EXPECT_EQ(ImageService::decode(withAnimation(png, 1), ImageType::png).width, 8);
    EXPECT_EQ(messageOf([&] { ImageService::decode(makeTIFF(4, 4, 2, grey), ImageType::tiff); }), scannerMessage);
    EXPECT_EQ(ImageService::decode(makeTIFF(4, 3, 1, grey), ImageType::tiff).height, 3);

    for (auto [w, h] : {std::pair{12000u, 2001u}, {12001u, 1u}, {0u, 5u}, {5u, 0u}, {2001u, 12000u}})
        EXPECT_EQ(messageOf([&] { ImageService::decode(withPNGSize(png, w, h), ImageType::png); }), sizeMessage) << w << "x" << h;
    PageBitmap largest = ImageService::decode(makeJPEG(12000, 2000, grey), ImageType::jpeg);
    EXPECT_EQ(largest.width, 12000);
    EXPECT_EQ(largest.height, 2000);
}

TEST(ImageEncodeTest, RoundTripsWithoutMetadata) {
    PageBitmap image = ImageService::decode(withOrientation(makeJPEG(30, 20, leftRedRightBlue), 6), ImageType::jpeg);
    std::string jpeg = ImageService::encode(image, ImageType::jpeg);
    EXPECT_EQ(jpeg.find("Exif"), std::string::npos);
    PageBitmap again = ImageService::decode(jpeg, ImageType::jpeg);
    EXPECT_EQ(again.width, 20);
    EXPECT_TRUE(near(pixelAt(again, 10, 3), 255, 0, 0));
    PageBitmap png = ImageService::decode(ImageService::encode(image, ImageType::png), ImageType::png);
    EXPECT_EQ(png.rgba, image.rgba);
    EXPECT_EQ(messageOf([&] { ImageService::encode(image, ImageType::tiff); }), "無法建立影像檔。");
}

TEST(ImageLoadTest, ExtensionContentAndFingerprint) {
    ScratchFolder folder;
    std::string png = makePNG(5, 4, grey);
    auto scan = writeTemp(folder.path, "Scan.PNG", png);
    EXPECT_TRUE(ImageService::isSupportedImage(scan));
    EXPECT_EQ(ImageService::loadImage(scan).width, 5);
    EXPECT_EQ(ImageService::loadImage(scan, sha256Hex(png)).height, 4);
    EXPECT_EQ(messageOf([&] { ImageService::loadImage(scan, std::string(64, '0')); }), "原始圖片已變動，請確認後重新合併。");
    EXPECT_FALSE(ImageService::isSupportedImage(folder.path / "scan.tif"));
    EXPECT_EQ(messageOf([&] { ImageService::loadImage(writeTemp(folder.path, "scan.tif", makeTIFF(2, 2, 1, grey))); }),
              "圖片目前支援 JPG、JPEG 與 PNG。");
    EXPECT_EQ(messageOf([&] { ImageService::loadImage(writeTemp(folder.path, "photo.png", makeJPEG(4, 4, grey))); }), typeMessage);
    EXPECT_EQ(messageOf([&] { ImageService::loadImage(writeTemp(folder.path, "photo.jpeg", png)); }), typeMessage);
    fs::create_symlink(scan, folder.path / "link.png");
    EXPECT_EQ(messageOf([&] { ImageService::loadImage(folder.path / "link.png"); }), "無法安全開啟檔案。");
}

TEST(ImageCaptureTest, CameraPhotosAndScannedPages) {
    ScratchFolder folder;
    writeTemp(folder.path, "拍攝原文.jpg", "taken");
    writeTemp(folder.path, "拍攝原文_2.jpg", "taken");
    writeTemp(folder.path, "other.txt", "kept");
    fs::path photo = ImageService::saveCameraPhoto(withOrientation(makeJPEG(30, 20, leftRedRightBlue), 6), folder.path);
    EXPECT_EQ(photo.filename().string(), "拍攝原文_3.jpg");
    std::string stored = readAll(photo);
    EXPECT_EQ(stored.find("Exif"), std::string::npos);
    EXPECT_EQ(ImageService::decode(stored, ImageType::jpeg).width, 20);
    EXPECT_EQ(fs::status(photo).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readAll(folder.path / "other.txt"), "kept");

    fs::path page = ImageService::saveScannedPage(makeTIFF(6, 4, 1, grey), folder.path);
    EXPECT_EQ(page.filename().string(), "掃描原文.png");
    EXPECT_EQ(ImageService::decode(readAll(page), ImageType::png).width, 6);
    EXPECT_EQ(messageOf([&] { ImageService::saveScannedPage(makeTIFF(6, 4, 2, grey), folder.path); }), scannerMessage);

    std::string tooLarge(size_t(ImageService::byteLimit) + 1, '\0');
    EXPECT_EQ(messageOf([&] { ImageService::saveCameraPhoto(tooLarge, folder.path); }), "相機照片超過 128 MB。");
    EXPECT_EQ(messageOf([&] { ImageService::saveScannedPage(tooLarge, folder.path); }), "掃描頁超過 128 MB，請降低掃描解析度。");
    tooLarge.pop_back();  // exactly 128 MiB passes the size check and fails on content
    EXPECT_EQ(messageOf([&] { ImageService::saveCameraPhoto(tooLarge, folder.path); }), typeMessage);
}

TEST(ImageAssemblyTest, OnePagePerImageBesideTheFirst) {
    ScratchFolder folder;
    fs::create_directories(folder.path / "other");
    std::string small = makePNG(600, 400, grey), large = makeJPEG(4000, 3000, grey);
    auto first = writeTemp(folder.path, "a.png", small);
    auto second = writeTemp(folder.path / "other", "b.jpg", large);
    fs::path pdf = ImageService::assemblePDF({first, second}, {sha256Hex(small), sha256Hex(large)});
    EXPECT_EQ(pdf, folder.path / "a_圖片合併_原文.pdf");
    auto document = PDFService::loadDocument(pdf);
    ASSERT_EQ(document.pageCount(), 2);
    EXPECT_EQ(PDFService::pageSize(*document.page(0)), (PageSize{600, 400}));
    PageSize big = PDFService::pageSize(*document.page(1));
    EXPECT_NEAR(big.width, 842, 0.01);
    EXPECT_NEAR(big.height, 631.5, 0.01);
    EXPECT_EQ(entries(folder.path), (std::vector<std::string>{"a.png", "a_圖片合併_原文.pdf", "other"}));
    EXPECT_EQ(entries(folder.path / "other"), (std::vector<std::string>{"b.jpg"}));

    fs::path again = ImageService::assemblePDF({first}, {sha256Hex(small)});
    EXPECT_EQ(again.filename().string(), "a_圖片合併_原文_2.pdf");
}

TEST(ImageAssemblyTest, FailuresLeaveNothingBehind) {
    ScratchFolder folder;
    std::string png = makePNG(10, 10, grey);
    auto image = writeTemp(folder.path, "a.png", png);
    EXPECT_EQ(messageOf([&] { ImageService::assemblePDF({}, {}); }), "請加入圖片。");
    EXPECT_EQ(messageOf([&] { ImageService::assemblePDF({image, image}, {sha256Hex(png)}); }), "請加入圖片。");
    EXPECT_EQ(messageOf([&] { ImageService::assemblePDF({image}, {sha256Hex("other bytes")}); }),
              "原始圖片已變動，請確認後重新合併。");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ImageService::assemblePDF({image}, {sha256Hex(png)}, stop.get_token()), OperationCancelled);
    EXPECT_EQ(entries(folder.path), (std::vector<std::string>{"a.png"}));
}

TEST(ImageRedactedCopyTest, MasksBurntIntoANewFileBesideTheSource) {
    ScratchFolder folder;
    std::string png = makePNG(100, 50, grey);
    auto source = writeTemp(folder.path, "scan.png", png);
    Mask box;
    box.bounds = Rect{0.2, 0.2, 0.3, 0.4};
    fs::path copy = ImageService::exportRedacted(source, sha256Hex(png), {box}, {0}, {0});
    EXPECT_EQ(copy.filename().string(), "scan_去識別化.png");
    PageBitmap redacted = ImageService::decode(readAll(copy), ImageType::png);
    EXPECT_EQ(pixelAt(redacted, 30, 20), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixelAt(redacted, 90, 45), (Pixel{128, 128, 128, 255}));
    EXPECT_EQ(readAll(source), png);
    EXPECT_EQ(ImageService::exportRedacted(source, sha256Hex(png), {}, {}, {}).filename().string(), "scan_去識別化_2.png");

    std::string jpeg = makeJPEG(100, 50, grey);
    auto photo = writeTemp(folder.path, "photo.JPEG", jpeg);
    fs::path jpegCopy = ImageService::exportRedacted(photo, sha256Hex(jpeg), {box}, {}, {});
    EXPECT_EQ(jpegCopy.filename().string(), "photo_去識別化.JPEG");
    PageBitmap decoded = ImageService::decode(readAll(jpegCopy), ImageType::jpeg);
    EXPECT_TRUE(near(pixelAt(decoded, 30, 20), 0, 0, 0, 10));
}

TEST(ImageRedactedCopyTest, RefusesRecordsThatDoNotFitTheImage) {
    ScratchFolder folder;
    std::string png = makePNG(10, 10, grey);
    auto source = writeTemp(folder.path, "scan.png", png);
    const std::string fingerprint = sha256Hex(png);
    Mask onPageOne;
    onPageOne.page = 1;
    onPageOne.enabled = false;
    onPageOne.bounds = Rect{0.1, 0.1, 0.1, 0.1};
    Mask pastTheEdge;
    pastTheEdge.bounds = Rect{0.8, 0.1, 0.3, 0.1};
    EXPECT_EQ(messageOf([&] { ImageService::exportRedacted(source, fingerprint, {onPageOne}, {}, {}); }), "遮蔽範圍與圖片不符。");
    EXPECT_EQ(messageOf([&] { ImageService::exportRedacted(source, fingerprint, {pastTheEdge}, {}, {}); }), "遮蔽範圍與圖片不符。");
    EXPECT_EQ(messageOf([&] { ImageService::exportRedacted(source, fingerprint, {}, {1}, {}); }), "處理紀錄的頁碼無效。");
    EXPECT_EQ(messageOf([&] { ImageService::exportRedacted(source, fingerprint, {}, {}, {0, 1}); }), "處理紀錄的頁碼無效。");
    EXPECT_EQ(messageOf([&] { ImageService::exportRedacted(source, std::string(64, 'a'), {}, {}, {}); }),
              "原始圖片已變動，請重新開啟並分析。");
    EXPECT_EQ(entries(folder.path), (std::vector<std::string>{"scan.png"}));
}
