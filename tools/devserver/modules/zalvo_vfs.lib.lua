-- The file service's records: offline files (sender, receiver, status) and chat-room
-- shared files, kept in the shared state; upload addresses in the file store
-- (mod_zalvo_files) with their own upload token; the service's pushes when a file
-- reaches the store or changes its status. Shared by the "wyvfs" and "riduzezezozo"
-- services and by the file store, which reports finished uploads here.
local st = require "util.stanza";
local jid_util = require "util.jid";
local id_util = require "util.id";

local lib = module:require("zalvo_common");
local orglib = module:require("zalvo_org");
local fileslib = module:require("zalvo_files");

local state = lib.state;
state.vfs = state.vfs or { offline = {}, shared = {}, uploads = {}, by_digest = {} };
local vfs = state.vfs;

local M = { vfs = vfs };

M.NS_FILES = "/ruv/filesystem";
M.NS_ROOM = "/ruv/chatRoom";
M.files_jid = "wyvfs." .. lib.domain;
M.room_jid = "riduzezezozo." .. lib.domain;

function M.reset()
	for _, t in ipairs({ vfs.offline, vfs.shared, vfs.uploads, vfs.by_digest }) do
		for k in pairs(t) do t[k] = nil; end
	end
	vfs.whole_lists = nil;
end

local function http_base()
	local ports = module:get_option_array("http_ports", { 5280 });
	return ("http://%s:%d"):format(lib.domain, tonumber(ports[1]) or 5280);
end

function M.download_url(id) return http_base() .. fileslib.base .. id; end

-- A new stored file: its id, and the address to upload it to (with an upload token).
function M.new_upload(kind, meta)
	local id = id_util.medium():gsub("[^%w_%-]", "x");
	meta.kind = kind;
	meta.id = id;
	vfs.uploads[id] = meta;
	return id, M.download_url(id) .. "?token=" .. orglib.new_token() .. "&type=" .. (meta.type or kind);
end

function M.known_digest(digest)
	local id = digest and digest ~= "" and vfs.by_digest[digest];
	if id and fileslib.size_of(id) then return id; end
	return nil;
end

local function status_text(n)
	return ({ [1] = "active", [2] = "dead", [4] = "received", [8] = "refused", [16] = "ignore" })[n] or "dead";
end

function M.offline_element(f)
	return st.stanza("file", {
		id = f.id, name = f.name, sender = f.sender, receiver = f.receiver,
		accessableURL = M.download_url(f.stored or f.id), digest = f.digest or "",
		size = ("%d"):format(f.size or 0), creationDate = lib.utc_text(f.created),
		status = status_text(f.status),
	});
end

function M.shared_element(f)
	return st.stanza("chatRoomShared", {
		id = f.id, name = f.name, uploader = f.uploader, accessableURL = M.download_url(f.stored or f.id),
		digest = f.digest or "", size = ("%d"):format(f.size or 0), creationDate = lib.utc_text(f.created),
		downloadCount = ("%d"):format(f.downloads or 0), isProcessed = "true",
	});
end

local function push_files(send, to, tag, f, operator)
	local el = st.stanza(tag);
	if operator then el:text_tag("operator", operator); end
	el:add_child(M.offline_element(f));
	send(lib.event_message(to, M.NS_FILES, el, M.files_jid));
end
M.push_files = push_files;

-- An offline file is in the store: its receiver is offered it, the sender's clients told.
function M.offline_ready(send, f)
	f.ready = true;
	push_files(send, jid_util.bare(f.receiver), "createOfflineFile", f);
	push_files(send, jid_util.bare(f.sender), "sendOfflineFile", f, f.sender);
end

function M.shared_ready(send, f)
	f.ready = true;
	local rooms = module:require("zalvo_rooms");
	local room = rooms.find(f.room);
	local el = st.stanza("createChatRoomShared"):tag("chatRoom", { jid = f.room }):up()
		:add_child(M.shared_element(f));
	for _, member in ipairs(room and room.members or {}) do
		send(lib.event_message(member, M.NS_ROOM, st.clone(el), M.room_jid));
	end
end

-- The file store finished an upload of `id` holding `size` bytes.
function M.upload_done(send, id, size)
	local meta = vfs.uploads[id];
	if not meta or size < (meta.size or 0) then return; end
	if meta.digest and meta.digest ~= "" then vfs.by_digest[meta.digest] = id; end
	if meta.kind == "offline" and vfs.offline[meta.file] and not vfs.offline[meta.file].ready then
		M.offline_ready(send, vfs.offline[meta.file]);
	elseif meta.kind == "shared" and vfs.shared[meta.file] and not vfs.shared[meta.file].ready then
		M.shared_ready(send, vfs.shared[meta.file]);
	end
end

return M;
