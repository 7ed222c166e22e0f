#pragma once
// The shared component's service as the launcher meets it: its name in the service manager and
// the pipe it serves.
constexpr wchar_t kYCommonServiceName[] = L"YCommonService_ARM64_MT";
constexpr wchar_t kYCommonServicePipe[] = L"YCommonService";
