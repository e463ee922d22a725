/*
 * Posts a form to a slot's endpoint, reads the XML answer into the slot and caches the picture it
 * names. A fetch works on the client's own copy of the slot and then copies it to the caller, so a
 * picture obtained once ends further requests for that slot. Call order matters: the language is
 * copied into a slot when it is added, so it must be set before AddSlot, while the client id and
 * picture folders must be set before the fetch. Children missing from an answer leave the slot's
 * previous values in place.
 */
#include "liveUpdate/advertisement_client.h"

#include "tavcommon/document_limits.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/http_request.h"
#include "tavcommon/log.h"

#include <QImageReader>
#include <QString>
#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

constexpr int kRequestTimeoutSeconds = 30;
constexpr int kPictureTimeoutSeconds = 30;
constexpr std::chrono::milliseconds kLockWait{300};

// The text of a child element; false when the child is absent or has no text.
bool childText(const TiXmlElement *root, const char *name, std::string &text)
{
    const TiXmlElement *child = root->FirstChildElement(name);
    const char *value = child ? child->GetText() : nullptr;
    if (!value)
        return false;
    text = value;
    return true;
}

// A whole decimal number; false for any other text.
bool parseDecimal(const std::string &text, std::int32_t &number)
{
    if (text.empty())
        return false;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The end pointer must have reached the terminator: "12a" stops at the "a" and is rejected.
    // The range test matters where long has 64 bits, since 3000000000 converts there without an
    // error.
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return false;
    number = static_cast<std::int32_t>(value);
    return true;
}

bool isNonEmptyFile(const std::string &path)
{
    // The error_code overload reports a missing file without throwing. An empty file counts as
    // absent too, so the picture is downloaded again.
    std::error_code error;
    const auto size = std::filesystem::file_size(NativePath(path), error);
    return !error && size > 0;
}

} // namespace

std::string CachedPictureName(const std::string &imageUrl)
{
    const std::size_t separator = imageUrl.find_last_of("/\\");
    const std::string name = separator == std::string::npos ? imageUrl : imageUrl.substr(separator + 1);
    if (name == "." || name == ".." || !IsContainedRelativePath(name))
        return std::string();
    return name;
}

AdvertisementClient::AdvertisementClient(std::string versionText) : m_versionText(std::move(versionText))
{
}

void AdvertisementClient::SetAdClientId(const std::string &adClientId)
{
    m_adClientId = adClientId;
}

void AdvertisementClient::SetLanguageAndPictureFolder(const std::string &pictureFolder,
                                                      const std::string &language)
{
    m_pictureFolder = pictureFolder;
    m_language = language;
}

void AdvertisementClient::SetPictureFolderLocal(const std::string &pictureFolderLocal)
{
    m_pictureFolderLocal = pictureFolderLocal;
}

void AdvertisementClient::AddSlot(std::int32_t slotId, const std::string &endpoint)
{
    AdSlot slot;
    slot.slotId = slotId;
    slot.slotLanguage = m_language;
    slot.endpoint = endpoint;
    m_slots.push_back(slot);
}

bool AdvertisementClient::FetchSlot(AdSlot &slot)
{
    // If several slots were added with the same id, only the first is found here.
    auto own = std::find_if(m_slots.begin(), m_slots.end(),
                            [&slot](const AdSlot &candidate) { return candidate.slotId == slot.slotId; });
    if (own == m_slots.end())
        return false;
    // Both fields are needed: a slot whose picture could not be cached has an address but no path,
    // so the next call asks the server again.
    if (!own->imageUrl.empty() && !own->picturePath.empty()) {
        slot = *own;
        return true;
    }
    const bool fetched = Fetch(*own);
    // Copied after a failure as well, so the caller sees the state the attempt left, and its own
    // field values are replaced.
    slot = *own;
    return fetched;
}

bool AdvertisementClient::Fetch(AdSlot &slot)
{
    if (m_adClientId.empty()) {
        LogPrintf("Advertise: The client id for advertisement is empty!\n");
        return false;
    }

    std::string body;
    {
        // Gives up after 300 ms if another request holds the lock. The block ends before the
        // answer is read, so parsing and the picture download do not hold the lock.
        std::unique_lock<std::recursive_timed_mutex> lock(m_lock, kLockWait);
        if (!lock.owns_lock())
            return false;
        HttpRequest request;
        request.SetUrl(slot.endpoint);
        request.SetTimeout(kRequestTimeoutSeconds);
        request.AddFormField("client", m_adClientId, false);
        request.AddFormField("id", std::to_string(slot.slotId), false);
        request.AddFormField("lang", slot.slotLanguage, false);
        request.AddFormField("version", m_versionText, false);
        const bool sent = request.PostForm();
        LogPrintf(sent ? "AdvertisingInfo: id = %s get ad connect net success\n"
                       : "AdvertisingInfo: id = %s get ad connect net fail\n",
                  std::to_string(slot.slotId).c_str());
        // Read whether or not sending succeeded; an empty text simply ends as a failed answer in
        // ReadAnswerBody.
        body = request.ResponseText();
    }
    return ReadAnswerBody(slot, std::move(body));
}

bool AdvertisementClient::ReadAnswerBody(AdSlot &slot, std::string body)
{
    // Set before any check, so that a refused or malformed body does not leave the verdict of an
    // earlier answer standing.
    slot.shown = -2;
    std::string refused;
    if (!body.empty() && !CheckDocument(DocumentKind::kAdvertisement, body, &refused)) {
        LogPrintf("AdvertisingInfo: id = %d answer refused: %s\n", slot.slotId, refused.c_str());
        body.clear(); // takes the path of an empty answer
    }

    bool succeeded = false;
    TiXmlDocument document;
    if (!body.empty())
        document.Parse(body.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement *root = body.empty() || document.Error() ? nullptr : document.RootElement();
    const char *version = root ? root->Attribute("version") : nullptr;
    // Only a root element with version "1.0" is read; anything else returns false with shown still
    // at -2.
    if (version && std::string(version) == "1.0") {
        const TiXmlElement *status = root->FirstChildElement("status");
        if (status) {
            const char *text = status->GetText();
            // Any status but "1", including an empty element, means there is nothing to show. That
            // is a valid answer, hence true, and the other children are not read.
            if (!text || std::string(text) != "1") {
                slot.shown = 0;
                return true;
            }
            slot.shown = 1;
        }
        // Also reached without a status element: the children are read and the call succeeds, but
        // shown stays at -2.
        ReadAnswer(slot, root);
        succeeded = true;
    }

    LogPrintf(slot.shown == 1 ? "Advertise: id = %d get ad info success\n"
                              : "Advertise: id = %d get ad info fail\n",
              slot.slotId);
    return succeeded;
}

void AdvertisementClient::ReadAnswer(AdSlot &slot, const TiXmlElement *root)
{
    // A picture that cannot be cached does not fail the answer; the remaining children are still
    // read.
    if (childText(root, "img", slot.imageUrl))
        CachePicture(slot);
    childText(root, "url", slot.linkUrl);
    childText(root, "title", slot.title);
    std::string adVersion;
    if (childText(root, "ad_version", adVersion))
        parseDecimal(adVersion, slot.adVersion);  // a text that is no number leaves it as it was
    childText(root, "show_policy", slot.showPolicy);
}

void AdvertisementClient::CachePicture(AdSlot &slot)
{
    if (m_pictureFolder.empty())
        return;
    if (!DirectoryExists(m_pictureFolder))
        CreateFoldersAlongPath(m_pictureFolder);

    const std::string name = CachedPictureName(slot.imageUrl);
    if (name.empty()) {
        LogPrintf("Advertise: the picture address %s names no file, not cached\n", slot.imageUrl.c_str());
        return;
    }
    // The name is appended directly, so both folders must end in a separator. They must also name
    // the same place, because the download goes to the target path while the last check looks for
    // the cached one.
    const std::string cached = m_pictureFolder + name;
    if (!isNonEmptyFile(cached)) {
        const std::string target = (m_pictureFolderLocal.empty() ? m_pictureFolder : m_pictureFolderLocal) + name;
        HttpRequest request;
        request.SetUrl(slot.imageUrl);
        request.SetOutputPath(target);
        request.SetTimeout(kPictureTimeoutSeconds);
        // A cut-off picture, or an error page served in its place, must not pass for a cached
        // picture at the next check.
        if (!request.Get() || !QImageReader(QString::fromLocal8Bit(NativePath(target).c_str())).canRead()) {
            std::remove(NativePath(target).c_str());
            return;
        }
    }
    // Serves both a cache hit and a fresh download.
    if (FileExists(cached))
        slot.picturePath = cached;
}
