#include "dorvak/debugtransport.h"

#include "dorvak/projecthelper.h"

QString debugTransportSetting(IQueryPluginInterface* query, IProject* project) {
    if (query) {
        QUnknownInterface* out = nullptr;
        if (query->query(IID_IDebugTransportProvider, &out, 0) == QS_OK && out) {
            auto* provider = static_cast<IDebugTransportProvider*>(out);
            const bool active = provider->isActive();
            const QString text = active ? provider->transportText() : QString();
            provider->release();
            if (active)
                return text;
        }
    }
    return ProjectHelper(project).property(QStringLiteral("debugtransport"));
}
