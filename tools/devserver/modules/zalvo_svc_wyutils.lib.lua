-- Service "wyutils": server time and tenant creation.
local st = require "util.stanza";

local orglib = module:require("zalvo_org");

local handlers = {};

handlers["/ruv/utils"] = {
	getTime = function(ctx)
		return st.stanza("getTime"):text_tag("UTC", ctx.lib.server_utc_text());
	end,

	-- The organisation service's tenant becomes the new one, with its departments.
	createTenement = function(ctx)
		local name = orglib.child(ctx.payload, "name");
		local text = name and name:get_text() or "";
		if text == "" then return nil, "modify", "bad-request", "name missing"; end
		local org = orglib.get();
		-- Only someone without a team creates one; the creator administers it.
		if org.tenant.valid then return nil, "cancel", "not-allowed", "already in a team"; end
		org.tenant.valid = true;
		org.tenant.id = "t-" .. require "util.id".short();
		org.tenant.name = text;
		org.tenant.superAdmins = { require "util.jid".bare(ctx.stanza.attr.from) };
		org.tenant.admins = {};
		return orglib.tenement_element("createTenement", org, true);
	end,
};

-- Web links that open without a new login: the portal and a public account's news.
handlers["/ruv/simpleservice"] = {
	externalLinkCMS = function(ctx)
		local action = orglib.child(ctx.payload, "actionKey");
		action = action and action:get_text() or "";
		local base = "http://" .. ctx.domain .. ":9090/portal";
		local url;
		if action == "login" then
			url = base .. "/login?user=" .. (require "util.jid".node(ctx.stanza.attr.from) or "");
		elseif action == "orgManage" then
			-- The team's management page (inviting members): its administrators only.
			local org = orglib.get();
			local me = require "util.jid".bare(ctx.stanza.attr.from);
			local allowed = false;
			for _, list in ipairs({ org.tenant.superAdmins or {}, org.tenant.admins or {} }) do
				for _, admin in ipairs(list) do
					if admin == me then allowed = true; end
				end
			end
			if not org.tenant.valid or not allowed then
				return nil, "cancel", "not-allowed", "not an administrator of the team";
			end
			url = base .. "/org-manage?tenant=" .. org.tenant.id:gsub("[^%w%-%._~]", function(c)
				return string.format("%%%02X", c:byte());
			end);
		elseif action == "publicAccountPushNewsPage" then
			local id = orglib.child(ctx.payload, "publicAccountId");
			id = id and id:get_text() or "";
			if id == "" then return nil, "modify", "bad-request", "publicAccountId missing"; end
			url = base .. "/news?account=" .. id:gsub("[^%w%-%._~]", function(c)
				return string.format("%%%02X", c:byte());
			end);
		else
			return nil, "modify", "bad-request", "unknown actionKey";
		end
		return st.stanza("externalLinkCMS"):text_tag("url", url);
	end,
};

return handlers;
