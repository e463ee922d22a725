#pragma once
// The advertisement feed: asks the advertisement endpoint what to show in an advertising slot
// and keeps the slot's picture in a cache folder, so that later checks find it there.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One advertising position and what the server last said about it.
struct AdSlot {
    std::int32_t slotId = 0;
    // 1: the server has an advertisement to show; 0: it has none; -2: asked, answer not yet
    // judged (or without a status); -1: never asked.
    std::int32_t shown = -1;
    std::int32_t adVersion = -1;
    std::string slotLanguage;  // sent as "lang"
    std::string imageUrl;
    std::string linkUrl;
    std::string title;
    std::string showPolicy;
    std::string picturePath;  // the cached picture (UTF-8); empty while there is none
    std::string endpoint;
};

class TiXmlElement;

class AdvertisementClient
{
public:
    // `versionText`: the installed version of the product, sent with every request.
    explicit AdvertisementClient(std::string versionText);
    AdvertisementClient(const AdvertisementClient &) = delete;
    AdvertisementClient &operator=(const AdvertisementClient &) = delete;

    void SetAdClientId(const std::string &adClientId);
    // `pictureFolder` (UTF-8) caches the pictures; `language` goes to the slots added later.
    void SetLanguageAndPictureFolder(const std::string &pictureFolder, const std::string &language);
    // The cache folder in the local 8-bit code page, used for the download itself.
    void SetPictureFolderLocal(const std::string &pictureFolderLocal);

    void AddSlot(std::int32_t slotId, const std::string &endpoint);

    // Fills `slot` from the added slot with the same slotId, asking the server first unless that
    // slot already has its picture. False when no such slot was added or the server gave no
    // usable answer; true also when the server has nothing to show (shown 0).
    bool FetchSlot(AdSlot &slot);
    // The answer part of a fetch: the server's `body` into `slot`, caching the picture when a
    // picture folder is set. The result is FetchSlot's.
    bool ReadAnswerBody(AdSlot &slot, std::string body);

private:
    bool Fetch(AdSlot &slot);
    // The children of an answer that can be used.
    void ReadAnswer(AdSlot &slot, const TiXmlElement *root);
    // Sets picturePath to the cached picture, downloading it when the cache has no copy.
    void CachePicture(AdSlot &slot);

    std::string m_adClientId;
    std::string m_language;
    std::string m_versionText;
    std::string m_pictureFolder;
    std::string m_pictureFolderLocal;
    std::vector<AdSlot> m_slots;
    std::recursive_timed_mutex m_lock;  // held for one request
};

// The file name a picture is cached under: the address's text after its last "/" or "\". Empty
// when that text is empty, "." or "..", which would not name a file inside the cache folder.
std::string CachedPictureName(const std::string &imageUrl);
