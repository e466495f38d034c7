#include "Velvane/shell/ProgramEntry.h"

#include <QMessageBox>
#include <iostream>

#include "VelvaneCore/foundation/NativeProcessGuard.h"

namespace velvane::desktop {

int programEntry(const std::vector<std::string>& arguments, const std::function<int()>& startApplication) {
    core::NativeProcessGuard::runIfRequested(arguments);
    if (arguments.size() >= 2 && arguments[1] == "internal-vault-review") {
        if (arguments.size() != 3) return vaultReviewUsageStatus;
        return runVaultReviewProcess(arguments[2]);
    }
    return startApplication();
}

int runVaultReviewProcess(const std::filesystem::path&) {
    std::cerr << "保管庫審核未完成：此版本尚未提供保管庫審核。" << '\n';
    return 1;
}

std::optional<core::InstallLease> takeInstallLease(const std::filesystem::path& runtimeFolder) {
    try {
        return core::InstallLease(false, runtimeFolder);
    } catch (const std::exception&) {
        // The lease's own message is not shown: the user only needs to wait for the installer.
        QMessageBox alert(QMessageBox::Information, "Ostrell 正在更新", "Ostrell 正在更新", QMessageBox::Ok);
        alert.setObjectName("installLeaseAlert");
        alert.setInformativeText("請等待安裝完成後再開啟；文件與案件資料保留。");
        alert.exec();
        return std::nullopt;
    }
}

}  // namespace velvane::desktop
