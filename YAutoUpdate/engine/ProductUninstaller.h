#pragma once
// The product's own uninstall step: what belongs to this product alone, before the uninstall
// worker decides about the shared YCommon component.
#include "EngineContext.h"

class Uninstaller
{
public:
    virtual void UninstallProduct() = 0;
};

class KOVEXUninstaller : public Uninstaller
{
public:
    // The job must outlive the object; only its dialog is used.
    explicit KOVEXUninstaller(const EngineJob* pJob) : m_pJob(pJob) {}

    // Lets the product utility remove its file-system component, unregisters the shell
    // extensions, removes the file types and, when the product is registered as a user of
    // YCommon, that registration, its thumbnail-provider entry and the product's key. Reports
    // 30, 60 and 80 percent. Every action is attempted; nothing throws and nothing fails the
    // uninstall, what goes wrong is logged or passed over.
    void UninstallProduct() override;

private:
    const EngineJob* m_pJob;
};
