-- Service "wymessage": the message archive that mod_zalvo_im fills.
local st = require "util.stanza";
local jid = require "util.jid";

local imlib = module:require("zalvo_im");

local handlers = {};

local function child_text(payload, name)
	local child = payload:get_child(name);
	return child and child:get_text() or "";
end

local function answer(name, entries)
	local out = st.stanza(name):tag("archives");
	for _, entry in ipairs(entries) do out:add_child(imlib.archive_element(entry)); end
	return out:up();
end

handlers["/ruv/wymessage"] = {
	queryArchive = function(ctx)
		local p = ctx.payload;
		local requester = jid.bare(ctx.stanza.attr.from);
		local start_ms = imlib.parse_ms(child_text(p, "startTime"));
		local end_ms = imlib.parse_ms(child_text(p, "endTime"));
		local with = child_text(p, "with");
		with = with ~= "" and jid.bare(with) or nil;
		local ascending = child_text(p, "isASC") == "true";
		local start_index = tonumber(child_text(p, "startIndex")) or 0;
		local max_number = tonumber(child_text(p, "maxNumber")) or 0;
		local direction = child_text(p, "inOrOutBound");
		local only_unprocessed = child_text(p, "onlyUnProcessed") == "true";

		local found = {};
		for _, e in ipairs(imlib.im.archive) do
			local inbound, outbound = e.to == requester, e.from == requester;
			local ok = (inbound or outbound)
				and (direction ~= "inbound" or inbound)
				and (direction ~= "outbound" or outbound)
				and (not with or (inbound and e.from == with) or (outbound and e.to == with))
				and (not start_ms or e.ms >= start_ms)
				and (not end_ms or e.ms <= end_ms)
				and (not only_unprocessed or not e.processed);
			if ok then found[#found + 1] = e; end
		end
		table.sort(found, function(a, b)
			if ascending then return a.ms < b.ms; end
			return a.ms > b.ms;
		end);
		local page = {};
		for i = start_index + 1, #found do
			if max_number > 0 and #page >= max_number then break; end
			page[#page + 1] = found[i];
		end
		return answer("queryArchive", page);
	end,

	queryArchivesById = function(ctx)
		local requester = jid.bare(ctx.stanza.attr.from);
		local wanted = {};
		for child in ctx.payload:childtags("messageId") do wanted[child:get_text() or ""] = true; end
		local found = {};
		for _, e in ipairs(imlib.im.archive) do
			if wanted[e.id] and (e.to == requester or e.from == requester) then found[#found + 1] = e; end
		end
		return answer("queryArchivesById", found);
	end,
};

return handlers;
