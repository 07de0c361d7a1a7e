-- Service "wypublic": the public accounts a user sees, single accounts by JID and
-- the subscriber search (zalvo_public holds the data).
local st = require "util.stanza";
local jid_util = require "util.jid";

local lib = module:require("zalvo_common");
local publib = module:require("zalvo_public");

local handlers = {};

handlers[publib.NS] = {
	getPublicAccounts = function(ctx)
		local me = jid_util.bare(ctx.stanza.attr.from);
		local full = ctx.payload.attr.returnType == "full";
		local out = st.stanza("getPublicAccounts", { returnType = ctx.payload.attr.returnType or "" });
		for _, account in ipairs(publib.visible(me)) do
			if full then
				out:add_child(publib.account_element(account));
			else
				out:tag("publicAccount", { jid = account.jid })
					:text_tag("modificationDate", lib.utc_text(account.modified_ms)):up();
			end
		end
		return out;
	end,

	getPublicAccount = function(ctx)
		local out = st.stanza("getPublicAccounts", { returnType = "full" });
		for el in ctx.payload:childtags("Jid") do
			local account = publib.find(el:get_text() or "");
			if account then out:add_child(publib.account_element(account)); end
		end
		return out;
	end,

	searchSubscribers = function(ctx)
		local p = ctx.payload;
		local account_el = p:get_child("publicAccount");
		local account = account_el and publib.find(account_el.attr.jid or "");
		if not account then return nil, "cancel", "item-not-found"; end
		-- Only the account's administrators and support members see its subscribers.
		local me = jid_util.bare(ctx.stanza.attr.from);
		local serves = false;
		for _, a in ipairs(account.admins) do if a == me then serves = true; end end
		for _, a in ipairs(account.support) do if a == me then serves = true; end end
		if not serves then return nil, "auth", "forbidden"; end
		local key = (p:get_child_text("key") or ""):lower();
		local max = tonumber(p:get_child_text("maxNumber") or "") or 50;
		local found = {};
		for user in pairs(publib.get().followers[account.jid] or {}) do
			if key == "" or user:lower():find(key, 1, true) then found[#found + 1] = user; end
		end
		table.sort(found);
		local out = st.stanza("searchSubscribers"):tag("subscribers");
		for i, user in ipairs(found) do
			if i > max then break; end
			out:tag("subscriber", { jid = user, modification = "" }):up();
		end
		return out:up();
	end,
};

return handlers;
