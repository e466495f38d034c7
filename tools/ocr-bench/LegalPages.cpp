#include "LegalPages.h"

#include "VelvaneCore/platform/Unicode.h"

namespace velvane::tools {

namespace {

struct Party {
    const char* name;
    const char* contact;
    const char* id;
    const char* birth;
    const char* phone;
    const char* email;
    const char* street;
    const char* home;
    const char* account;
};

// Identity numbers carry valid check digits.
constexpr Party kParties[] = {
    {"陳美玲", "林志偉", "A123456789", "民國74年3月12日", "0912-345-678", "meiling.chen@example.com",
     "臺北市中正區重慶南路一段122號", "新北市板橋區文化路二段85號3樓", "012-34567-890123"},
    {"黃建華", "張淑芬", "F131104093", "1968年11月5日", "0928-765-432", "jianhua.huang@example.org",
     "臺中市西區民權路99號", "高雄市苓雅區四維三路2號", "700-0012-3456789"},
    {"王慶祥", "李雅婷", "B221345679", "民國81年7月23日", "02-2345-6789", "wang.qx@example.net",
     "臺南市東區大學路1號", "桃園市中壢區中央西路二段30號", "808-1234-5678-90"},
};

constexpr const char* kSentences[] = {
    "本院審理後認為，原告所提出之證據不足以證明被告有侵權行為，並駁回其請求。",
    "兩造就損害賠償之數額未能達成協議，爰依民事訴訟法規定聲請調解。",
    "被告應償還原告新臺幣壹佰貳拾萬元，並自起訴狀繕本送達翌日起計算利息。",
    "經本院合議庭評議，認定申請人之主張有理由，應予准許。",
    "兩造當事人如有不服判決，得於送達後二十日內向臺灣高等法院提起上訴。",
    "慶典活動所生之爭議，依契約約定以臺灣臺北地方法院為第一審管轄法院。",
    "受訪人陳述案發經過，經審酌全案卷證後，認其證詞前後一致並無矛盾。",
    "債務人應於期限內清償全部債務，逾期未償者依法強制執行。",
    "本件審判長裁定延期審理，並諭知兩造於下次期日到庭辯論。",
};

}  // namespace

const std::vector<std::string>& ruleLabelWords() {
    static const std::vector<std::string> words{"姓名",     "當事人",   "聯絡人",   "申請人",   "負責人",   "委託人",
                                                "受訪人",   "身分證字號", "出生日期", "聯絡電話", "電子郵件", "通訊地址",
                                                "戶籍地址", "收款帳號", "銀行帳號", "帳戶"};
    return words;
}

const std::vector<std::string>& courtCharacters() {
    static const std::vector<std::string> characters{"議", "審", "認", "並", "臺", "慶", "償"};
    return characters;
}

LegalPage legalPage(int index) {
    const size_t count = sizeof kParties / sizeof kParties[0];
    const Party& party = kParties[size_t(index) % count];
    const Party& other = kParties[size_t(index + 1) % count];
    const Party& third = kParties[size_t(index + 2) % count];
    LegalPage page;
    const size_t sentences = sizeof kSentences / sizeof kSentences[0];
    auto sentence = [&](size_t k) { page.lines.push_back(kSentences[(size_t(index) * 3 + k) % sentences]); };
    auto labelled = [&](const std::string& label, const std::string& value) {
        page.values.push_back({label + "：", value});
        page.lines.push_back(label + "：" + value);
    };
    page.lines.push_back("臺灣臺北地方法院民事庭調解聲請書");
    sentence(0);
    labelled("姓名", party.name);
    labelled("當事人", other.name);
    labelled("聯絡人", party.contact);
    labelled("申請人", third.name);
    sentence(1);
    labelled("負責人", other.contact);
    labelled("委託人", third.contact);
    labelled("受訪人", party.name);
    labelled("身分證字號", party.id);
    labelled("出生日期", party.birth);
    sentence(2);
    labelled("聯絡電話", party.phone);
    labelled("電子郵件", party.email);
    labelled("通訊地址", party.street);
    labelled("戶籍地址", party.home);
    sentence(3);
    labelled("收款帳號", party.account);
    labelled("銀行帳號", other.account);
    labelled("帳戶", third.account);
    sentence(4);
    sentence(5);
    return page;
}

int occurrences(const std::string& text, const std::string& word) {
    auto squeezed = [](const std::string& s) {
        std::u32string out;
        for (char32_t c : core::unicode::toUTF32(s))
            if (!core::unicode::isWhiteSpace(c)) out.push_back(c);
        return out;
    };
    const std::u32string haystack = squeezed(text), needle = squeezed(word);
    if (needle.empty()) return 0;
    int count = 0;
    for (size_t at = haystack.find(needle); at != std::u32string::npos; at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace velvane::tools
