#pragma once
// CMeteredHandler: passes each request to the service and counts its answer in theMetrics (by
// kind of path, status and, for rate queries, result) with the time the answer took.

#include "server/http/http_types.h"

namespace zentab {

class CMeteredHandler : public CHttpHandler {
public:
    explicit CMeteredHandler(CHttpHandler& inner) : m_inner(inner) {}

    void Handle(const HTTP_IN& request, DONE done) override;
    bool NeedsTls(std::string_view path) const override { return m_inner.NeedsTls(path); }
    void Stop() override { m_inner.Stop(); }

private:
    CHttpHandler& m_inner;
};

} // namespace zentab
