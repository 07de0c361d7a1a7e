-- The message server's memory, shared by the host module that sees the users' chat
-- messages (mod_zalvo_im) and the "wymessage" service that answers archive queries:
-- every chat message between users as it was delivered, with whether its receiver
-- has read it.
local st = require "util.stanza";
local jid = require "util.jid";
local datetime = require "util.datetime";

local lib = module:require("zalvo_common");
local state = lib.state;
state.im = state.im or { archive = {}, rules = {} };
local im = state.im;

local M = { im = im };

local ARCHIVE_LIMIT = 20000;

-- "2030-01-02T03:04:05.678Z" -> milliseconds since 1970; nil when unreadable.
function M.parse_ms(text)
	if not text or text == "" then return nil; end
	local seconds = datetime.parse(text);
	if not seconds then return nil; end
	local fraction = text:match("T%d%d:%d%d:%d%d%.(%d+)") or "0";
	local ms = tonumber((fraction .. "000"):sub(1, 3));
	return seconds * 1000 + ms;
end

-- The server clock: its text (skewed or fixed by tests) and milliseconds.
function M.server_time()
	local text = lib.server_utc_text();
	return text, M.parse_ms(text) or lib.now_ms();
end

function M.append(entry)
	local archive = im.archive;
	archive[#archive + 1] = entry;
	if #archive > ARCHIVE_LIMIT then table.remove(archive, 1); end
end

-- A rule of the message server ("receipts" = "drop": withhold that many receipts).
function M.take_rule(kind)
	return lib.take_rule(im.rules, function(r) return r[kind] ~= nil; end);
end

function M.reset()
	for i = #im.archive, 1, -1 do im.archive[i] = nil; end
	for i = #im.rules, 1, -1 do im.rules[i] = nil; end
end

-- <archive><isProcessed/><content><message/></content></archive>
function M.archive_element(entry)
	return st.stanza("archive")
		:text_tag("isProcessed", entry.processed and "true" or "false")
		:tag("content"):add_child(st.clone(entry.stanza)):up();
end

function M.bare(text)
	return text and jid.bare(text) or nil;
end

return M;
