-- Service "wyorganization": the tenant, its departments, the directory digest's
-- address, department member lists and members' cards (zalvo_org holds the data).
local st = require "util.stanza";
local jid_util = require "util.jid";

local orglib = module:require("zalvo_org");

local handlers = {};

local department_element = orglib.department_element;
local tenement_element = orglib.tenement_element;

local function requested(payload, tag, attribute)
	local list = {};
	for _, el in ipairs(payload.tags) do
		if el.name == tag and el.attr[attribute] then list[#list + 1] = el.attr[attribute]; end
	end
	return list;
end

handlers["/ruv/organization"] = {
	getTenement = function(ctx)
		local org = orglib.get();
		return tenement_element("getTenement", org, ctx.payload.attr.includeDeps == "true");
	end,

	getDepartments = function()
		local org = orglib.get();
		local el = st.stanza("getDepartments");
		for _, d in ipairs(org.departments) do el:add_child(department_element(org, d)); end
		return el;
	end,

	downloadOrgDigestCsv = function()
		local org = orglib.get();
		local path, err = orglib.write_digest(org);
		if not path then return nil, "wait", "internal-server-error", err; end
		return st.stanza("downloadOrgDigestCsv")
			:text_tag("downloadURL", orglib.http_base() .. "digest/OrgDigest.csv.gz");
	end,

	getUsersByDepartment = function(ctx)
		local org = orglib.get();
		local el = st.stanza("getUsersByDepartment");
		for _, dept_id in ipairs(requested(ctx.payload, "department", "id")) do
			el:tag("department", { id = dept_id });
			for _, jid in ipairs(org.links[dept_id] or {}) do
				local m = org.members[jid];
				el:tag("user", { jid = jid, modificationDate = m and m.version or "" }):up();
			end
			el:up();
		end
		return el;
	end,

	getVCard = function(ctx)
		local org = orglib.get();
		local el = st.stanza("getVCard");
		for _, jid in ipairs(requested(ctx.payload, "user", "jid")) do
			local card, version = orglib.card_of(org, jid);
			if card then
				el:tag("user", { jid = jid, modification = version }):add_child(st.clone(card)):up();
			end
		end
		return el;
	end,

	-- The sender's own card is replaced and gets a new version.
	setVCard = function(ctx)
		local org = orglib.get();
		local sender = jid_util.bare(ctx.stanza.attr.from);
		local m = org.members[sender];
		if not m then return nil, "cancel", "item-not-found"; end
		local card = orglib.child(ctx.payload, "vCard");
		if not card then return nil, "modify", "bad-request"; end
		m.card = st.clone(card);
		m.version = orglib.new_version();
		return st.stanza("setVCard", { modificationDate = m.version });
	end,

	getHeadImg = function(ctx)
		local org = orglib.get();
		local el = st.stanza("getHeadImg");
		for _, jid in ipairs(requested(ctx.payload, "user", "jid")) do
			local m = org.members[jid];
			local photo = m and orglib.child(m.card, "PHOTO");
			el:tag("user", { jid = jid });
			if photo then el:add_child(st.clone(photo)); end
			el:up();
		end
		return el;
	end,

	getAvatarUploadURL = function(ctx)
		local user = jid_util.node(ctx.stanza.attr.from) or "anonymous";
		return st.stanza("getAvatarUploadURL"):text_tag("url",
			orglib.http_base():gsub("/org/$", "/webdav/") .. "avatars/" .. user .. ".png");
	end,
};

return handlers;
