-- Service "wyvfs": the file store's requests. Download tokens guard the store's
-- files; uploads get an address with an upload token; offline files are offered
-- to their receiver once they are in the store, and every change of their status
-- reaches both parties as the service's pushes.
local st = require "util.stanza";
local jid_util = require "util.jid";

local lib = module:require("zalvo_common");
local orglib = module:require("zalvo_org");
local vfslib = module:require("zalvo_vfs");
local fileslib = module:require("zalvo_files");
local vfs = vfslib.vfs;

local handlers = {};

local function child_text(el, name)
	local c = el and el:get_child(name);
	return c and c:get_text() or "";
end

local function iso_ms(text)
	if not text or text == "" then return nil; end
	local y, mo, d, h, mi, s, ms = text:match("^(%d+)-(%d+)-(%d+)T(%d+):(%d+):(%d+)%.?(%d*)Z$");
	if not y then return nil; end
	local t = os.time({ year = tonumber(y), month = tonumber(mo), day = tonumber(d),
		hour = tonumber(h), min = tonumber(mi), sec = tonumber(s), isdst = false });
	-- os.time reads local time; the text is UTC.
	local utc_now = os.time(os.date("!*t", 0));
	return (t - utc_now) * 1000 + (tonumber(ms ~= "" and ms or "0") or 0);
end

local function upload_answer(tag, attrs, kind, meta, stored_child)
	local known = vfslib.known_digest(meta.digest);
	if known then
		local el = st.stanza(tag, { isNeedUpload = "false" });
		el:tag(stored_child or "file", { id = meta.file or known,
			accessableURL = vfslib.download_url(known) }):up();
		return el, known;
	end
	local id, url = vfslib.new_upload(kind, meta);
	local el = st.stanza(tag, attrs or {});
	el:tag("file", { id = meta.file or id }):up();
	el:text_tag("uploadURL", url);
	return el, nil, id;
end

local function apply_temp(ctx, tag)
	local p = ctx.payload;
	local f = p:get_child("file");
	if not f then return nil, "modify", "bad-request", "no file"; end
	local meta = { name = f.attr.name, size = tonumber(f.attr.size) or 0, digest = f.attr.digest,
		type = p.attr.type or "temp" };
	local el = upload_answer(tag, {}, "temp", meta);
	return el;
end

local function sender_of(ctx) return ctx.stanza.attr.from; end

local function file_for(ctx, id, who)
	local f = vfs.offline[id];
	if not f then return nil; end
	local bare = jid_util.bare(who);
	if jid_util.bare(f.sender) ~= bare and jid_util.bare(f.receiver) ~= bare then return nil; end
	return f;
end

local function set_status(ctx, tag, status, to_sender, to_receiver)
	local f_el = ctx.payload:get_child("file");
	local f = f_el and file_for(ctx, f_el.attr.id, sender_of(ctx));
	if not f then return nil, "cancel", "item-not-found"; end
	f.status = status;
	if to_sender then vfslib.push_files(ctx.send, jid_util.bare(f.sender), tag, f); end
	if to_receiver then vfslib.push_files(ctx.send, jid_util.bare(f.receiver), tag, f); end
	return st.stanza(tag);
end

local function list_answer(tag, files)
	local el = st.stanza(tag);
	for _, f in ipairs(files) do el:add_child(vfslib.offline_element(f)); end
	return el;
end

local function sorted_offline(pred)
	local list = {};
	for _, f in pairs(vfs.offline) do if f.ready and pred(f) then list[#list + 1] = f; end end
	table.sort(list, function(a, b) return a.created < b.created or (a.created == b.created and a.id < b.id); end);
	return list;
end

handlers["/ruv/filesystem"] = {
	applyDownloadToken = function()
		return st.stanza("applyDownloadToken"):text_tag("token", orglib.new_token());
	end,

	applyUploadTempFile = function(ctx) return apply_temp(ctx, "applyUploadTempFile"); end,
	applyUploadImg = function(ctx) return apply_temp(ctx, "applyUploadImg"); end,

	applySendOfflineFile = function(ctx)
		local p = ctx.payload;
		local f = p:get_child("file");
		local r = p:get_child("receiver");
		local receiver = r and r.attr.jid and jid_util.bare(r.attr.jid);
		if not f or not receiver or receiver == "" then
			return nil, "modify", "bad-request", "no file or receiver";
		end
		-- The same file to the same receiver whose upload never finished is an
		-- orphan of an interrupted send: the new offer replaces it.
		local sender_bare = jid_util.bare(sender_of(ctx));
		for old_id, old in pairs(vfs.offline) do
			if not old.ready and old.digest ~= "" and old.digest == (f.attr.digest or "")
				and old.receiver == receiver and jid_util.bare(old.sender) == sender_bare then
				vfs.offline[old_id] = nil;
				if old.stored and vfs.uploads[old.stored] then
					vfs.uploads[old.stored] = nil;
					os.remove(fileslib.path_of(old.stored));
				end
			end
		end
		local file_id = require "util.id".medium():gsub("[^%w_%-]", "x");
		local rec = { id = file_id, name = f.attr.name or "", size = tonumber(f.attr.size) or 0,
			digest = f.attr.digest or "", sender = sender_of(ctx), receiver = receiver, status = 1,
			created = lib.now_ms() };
		vfs.offline[file_id] = rec;
		local meta = { file = file_id, name = rec.name, size = rec.size, digest = rec.digest, type = "offline" };
		local el, known, upload_id = upload_answer("applySendOfflineFile", {}, "offline", meta);
		rec.stored = known or upload_id;
		if known then vfslib.offline_ready(ctx.send, rec); end
		return el;
	end,

	receivedOfflineFile = function(ctx) return set_status(ctx, "receivedOfflineFile", 4, true, false); end,
	refuseOfflineFile = function(ctx) return set_status(ctx, "refuseOfflineFile", 8, true, true); end,
	delOfflineFile = function(ctx) return set_status(ctx, "delOfflineFile", 2, true, true); end,

	ignoreOfflineFile = function(ctx)
		local changed = {};
		for el in ctx.payload:childtags("file") do
			local f = file_for(ctx, el.attr.id, sender_of(ctx));
			if f then f.status = 16; changed[#changed + 1] = f; end
		end
		if #changed > 0 then
			local push = st.stanza("ignoreOfflineFile");
			for _, f in ipairs(changed) do push:add_child(vfslib.offline_element(f)); end
			ctx.send(lib.event_message(jid_util.bare(sender_of(ctx)), vfslib.NS_FILES, push, vfslib.files_jid));
		end
		return st.stanza("ignoreOfflineFile");
	end,

	transpondOfflineFile = function(ctx)
		local el = ctx.payload:get_child("offlineFile");
		local src = el and file_for(ctx, el.attr.srcId, sender_of(ctx));
		local receiver = el and el.attr.receiver and jid_util.bare(el.attr.receiver);
		if not src or not receiver then return nil, "cancel", "item-not-found"; end
		local new_id = require "util.id".medium():gsub("[^%w_%-]", "x");
		local rec = { id = new_id, name = src.name, size = src.size, digest = src.digest,
			sender = sender_of(ctx), receiver = receiver, status = 1, created = lib.now_ms(),
			stored = src.stored };
		vfs.offline[new_id] = rec;
		vfslib.offline_ready(ctx.send, rec);
		return st.stanza("transpondOfflineFile"):tag("offlineFile",
			{ newId = new_id, srcId = src.id, receiver = receiver }):up();
	end,

	getUnProcessedOfflineFiles = function(ctx)
		local me = jid_util.bare(sender_of(ctx));
		return list_answer("getUnProcessedOfflineFiles", sorted_offline(function(f)
			return jid_util.bare(f.receiver) == me and f.status == 1;
		end));
	end,

	getOfflineFile = function(ctx)
		local list = {};
		for el in ctx.payload:childtags("file") do
			local f = file_for(ctx, el.attr.id, sender_of(ctx));
			if f then list[#list + 1] = f; end
		end
		return list_answer("getOfflineFile", list);
	end,

	getOfflineFiles = function(ctx)
		local p = ctx.payload;
		local me = jid_util.bare(sender_of(ctx));
		local statuses = nil;
		local st_el = p:get_child("statuses");
		if st_el then
			statuses = {};
			local codes = { active = 1, dead = 2, received = 4, refused = 8 };
			for s in st_el:childtags("status") do statuses[codes[s:get_text()] or 0] = true; end
		end
		local with = child_text(p, "with");
		local from_ms, to_ms = iso_ms(child_text(p, "startTime")), iso_ms(child_text(p, "endTime"));
		local list = sorted_offline(function(f)
			local mine = jid_util.bare(f.sender) == me or jid_util.bare(f.receiver) == me;
			if not mine then return false; end
			if statuses and not statuses[f.status] then return false; end
			if with ~= "" and jid_util.bare(f.sender) ~= with and jid_util.bare(f.receiver) ~= with then
				return false;
			end
			if from_ms and f.created < from_ms - 1 then return false; end
			if to_ms and f.created > to_ms then return false; end
			return true;
		end);
		if child_text(p, "isASC") == "false" then
			local rev = {};
			for i = #list, 1, -1 do rev[#rev + 1] = list[i]; end
			list = rev;
		end
		local first = (tonumber(child_text(p, "startIndex")) or 0) + 1;
		local max = tonumber(child_text(p, "maxNumber")) or 1000;
		if vfs.whole_lists then first, max = 1, #list; end
		local page = {};
		for i = first, math.min(#list, first + max - 1) do page[#page + 1] = list[i]; end
		return list_answer("getOfflineFiles", page);
	end,

	getOfflineFilesCount = function(ctx)
		local me = jid_util.bare(sender_of(ctx));
		local with = child_text(ctx.payload, "with");
		local n = 0;
		for _, f in pairs(vfs.offline) do
			if f.ready and (jid_util.bare(f.sender) == me or jid_util.bare(f.receiver) == me)
				and (with == "" or jid_util.bare(f.sender) == with or jid_util.bare(f.receiver) == with) then
				n = n + 1;
			end
		end
		return st.stanza("getOfflineFilesCount"):text_tag("count", tostring(n));
	end,
};

return handlers;
